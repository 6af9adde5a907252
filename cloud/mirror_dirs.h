#pragma once
// Where the cloud library mirrors its files. Nothing here creates a folder.
#include <filesystem>
#include <optional>
#include <vector>

#include "core/lib_store.h"

namespace cv {

// The music mirror root: the app data folder joined with "cloud_lib".
std::optional<std::filesystem::path> cloud_lib_dir();
// The sound mirror root: the data root joined with "cloud" and "sfx".
std::optional<std::filesystem::path> cloud_sfx_dir();

// The mirrors' "files" folders as library-store parts, in this order:
// music ("Music"), then sound ("Sound FX"); a mirror whose root cannot be
// found is left out.
std::vector<LibPart> lib_store_cloud_folders();

}  // namespace cv
