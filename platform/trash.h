#pragma once
// Moving files to the desktop's trash (the freedesktop Trash: the user's own
// under the data folder, or the per-user one at the top of another file
// system), so a deletion can be undone from the file manager.
#include <filesystem>

#include "core/result.h"

namespace cv::platform {

// Moves a file or folder to the trash: "trash <errno>" on failure, and then
// no trash info of it is left behind.
Status recycle_delete(const std::filesystem::path& path);

}  // namespace cv::platform
