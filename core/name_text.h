#pragma once
// Titles from users and sites made into names: the characters a file name
// cannot hold, white space runs, dots and spaces at the ends.
#include <string>
#include <string_view>

namespace cv {

// C0 and C1 control characters and DEL.
bool is_control_char(char32_t c);
// A control character or one of the nine a Windows file name cannot hold.
bool is_forbidden_name_char(char32_t c);
// White space runs become one space; none is kept at either end.
std::u32string collapse_spaces(std::u32string_view text);
// Without the dots and spaces at either end.
std::u32string_view trim_dots_and_spaces(std::u32string_view name);

}  // namespace cv
