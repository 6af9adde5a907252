#pragma once
// The process environment as the program reads it.
#include <optional>
#include <string>

namespace cv::platform {

// The variable's value; none when it is unset or empty.
std::optional<std::string> env_text(const char* name);

}  // namespace cv::platform
