#include <cstdlib>

#include "platform/environment.h"

namespace cv::platform {

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

}  // namespace cv::platform
