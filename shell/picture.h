#pragma once
// The window's picture for feedback reports: a 24-bit BMP file (rows
// top-down, blue-green-red, each row padded to 4 bytes) sent as base64.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.h"

namespace cv::shell {

// From BGRA pixels (4 bytes each, rows top-down, width x height of them).
std::string bmp_file(int width, int height, const std::vector<uint8_t>& bgra);

// Standard base64 (A-Z a-z 0-9 + /, "=" padding), no line breaks.
inline std::string base64(std::string_view bytes) {
    return base64_encode(bytes);
}

}  // namespace cv::shell
