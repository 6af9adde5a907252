#pragma once
// The two sections' source folders in the settings: lists of folder texts
// kept exactly as given (no trimming, case folding or existence check).
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "sfx/keys.h"

namespace cv::sfx {

std::vector<std::string> get_sfx_paths(Section section);
// Appends `path` unless the same text is there; saves; answers the list.
// Fails (nothing stored) for a new folder past kMaxLibraryFolders.
Result<std::vector<std::string>> add_sfx_path(const std::string& path, Section section);
// Removes every equal entry; drops it from split_paths once it is in neither
// section; saves; answers the section's list.
std::vector<std::string> remove_sfx_path(const std::string& path, Section section);
// "<export folder>/Добавленные звуки" or ".../Добавленная музыка".
std::string get_import_dir(Section section);

}  // namespace cv::sfx
