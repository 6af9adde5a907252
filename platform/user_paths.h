#pragma once
// Folder paths the user types, by this platform's rules. On Windows a
// folder is absolute with a drive, a colon and a backslash ("C:\Videos") or
// two leading backslashes (a share), and "/" is written as "\"; here a
// folder is absolute when it starts with "/", and separators stay as typed.
#include <string>
#include <string_view>

namespace cv::platform {

// The platform's separators (Linux: unchanged).
std::string native_separators(std::string_view path);
// Whether `path` (already trimmed) names a folder from the root.
bool is_absolute_user_folder(std::string_view path);

}  // namespace cv::platform
