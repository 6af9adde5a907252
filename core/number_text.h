#pragma once
// Numbers written for other programs' command lines and line protocols.
#include <charconv>
#include <cmath>
#include <string>

namespace cv {

// Shortest plain decimal form that reads back the same double, never an
// exponent (30, 12.5, 0.1); not finite gives "0".
inline std::string plain_number(double v) {
    if (!std::isfinite(v)) return "0";
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

}  // namespace cv
