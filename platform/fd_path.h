#pragma once
// Names that reach an open file or folder through the process's own view of
// its descriptors: a file the program holds open (an in-memory one too)
// gets a path for calls that only take paths, and a file inside an open
// folder is reached without spelling the folder's own path, however long
// it is.
#include <string>
#include <string_view>

namespace cv::platform {

// The path of the open descriptor `fd` itself.
std::string fd_path(int fd);

// The path of `entry` (a name, no slash) inside the folder open as `dir_fd`.
std::string path_in_open_folder(int dir_fd, std::string_view entry);

}  // namespace cv::platform
