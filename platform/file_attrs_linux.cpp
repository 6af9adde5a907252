#include <sys/stat.h>

#include <cerrno>

#include "platform/file_attrs.h"
#include "platform/process.h"

namespace cv::platform {

Result<bool> is_cloud_placeholder(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
    return false;
}

}  // namespace cv::platform
