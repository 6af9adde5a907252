#include "platform/fd_path.h"

namespace cv::platform {

std::string fd_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

std::string path_in_open_folder(int dir_fd, std::string_view entry) {
    std::string out = fd_path(dir_fd);
    out += '/';
    out.append(entry);
    return out;
}

}  // namespace cv::platform
