#pragma once
// Text helpers of the service code: splitting replies, Unicode white space,
// character-wise cutting and case folding of UTF-8 text.
#include <string>
#include <string_view>
#include <vector>

namespace cv::service {

// Every separator splits; empty parts count ("a||b" has three parts).
std::vector<std::string> split(std::string_view text, char separator);

bool is_unicode_space(char32_t c);
// Unicode white space removed at both ends.
std::string trim_ws(std::string_view text);
bool is_blank(std::string_view text);

// UTF-8 to code points; an invalid sequence becomes U+FFFD.
std::u32string utf8_decode(std::string_view text);
std::string utf8_encode(std::u32string_view text);

// The first `n` characters (code points) of the text.
std::string cut_chars(std::string_view text, size_t n);

// The first character of the Unicode lower-case mapping.
char32_t lower_char(char32_t c);
std::string to_lower(std::string_view text);
// A Unicode letter or digit, or "_".
bool is_word_char(char32_t c);

}  // namespace cv::service
