#include "platform/user_paths.h"

namespace cv::platform {

std::string native_separators(std::string_view path) {
    return std::string(path);
}

bool is_absolute_user_folder(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

}  // namespace cv::platform
