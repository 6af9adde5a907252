#pragma once
// Every folder of the program comes from here; features never build one of
// their own. Each is resolved again on every call (no cached copy).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/disks.h"

namespace cv {

namespace fs = std::filesystem;

// The app data folder: config, log, effects cache, presets, sound metadata.
std::optional<fs::path> app_data_dir();
// The product's local folder and the data root under it ("Studio"): modules,
// helper program, models, caches, feature folders.
std::optional<fs::path> product_local_dir();
std::optional<fs::path> studio_data_dir();
// Documents/Corvanta_Exports (temporary folder when Documents is unknown).
fs::path exports_root();
// The config's export_path when set, else exports_root, as text.
std::string export_dir();
// Pictures/Corvanta Studio (Documents, then the temporary folder, as fallbacks).
fs::path pictures_app_dir();

// A name from the user or the network that may be joined to a folder.
bool is_valid_file_name(std::string_view name);
// Comparison key: unified backslashes, lower case, no trailing separators.
std::string path_key(std::string_view path);
std::string path_to_string(const fs::path& path);
// Available bytes of the mounted disk with the longest mount point that is a
// leading part of `path` (equal length: the later disk wins); none when no
// disk matches.
std::optional<uint64_t> free_space_for_path(const fs::path& path);
std::optional<uint64_t> pick_free_space(const fs::path& path,
                                        const std::vector<platform::Disk>& disks);
// Sum of the listed sizes below `folder`; links add 0 and are not followed.
uint64_t dir_size(const fs::path& folder);
// A symbolic link (the stand-in for a directory junction), not followed.
bool is_link(const fs::path& path);
// Moves every entry of src into dst: rename, else copy and delete. Entries
// whose name already exists in dst stay in src. Errors: the system's text.
Status move_tree(const fs::path& src, const fs::path& dst);

}  // namespace cv
