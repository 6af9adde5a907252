#pragma once
// UTF-8 text helpers shared by the path helpers, the log and the stores.
#include <cstddef>
#include <string>
#include <string_view>

namespace cv {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8 copied as is; every invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Unicode scalar values in valid UTF-8 (invalid bytes count one each).
size_t utf8_length(std::string_view text);

}  // namespace cv
