#pragma once
// Byte-level text helpers of the bridge code.
#include <string>
#include <string_view>

namespace cv::resolve {

bool is_valid_utf8(std::string_view bytes);
// Each invalid UTF-8 sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

}  // namespace cv::resolve
