#include "cloud/mirror_dirs.h"

#include "core/folders.h"

namespace cv {

std::optional<std::filesystem::path> cloud_lib_dir() {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "cloud_lib";
}

std::optional<std::filesystem::path> cloud_sfx_dir() {
    auto root = studio_data_dir();
    if (!root) return std::nullopt;
    return *root / "cloud" / "sfx";
}

std::vector<LibPart> lib_store_cloud_folders() {
    std::vector<LibPart> parts;
    if (auto music = cloud_lib_dir()) parts.push_back({*music / "files", "Music"});
    if (auto sfx = cloud_sfx_dir()) parts.push_back({*sfx / "files", "Sound FX"});
    return parts;
}

}  // namespace cv
