#pragma once
// Removing installed generation tiers.
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "modules/manifest.h"

namespace cv::modules {

// Removes the installed files of one module; answers the bytes freed.
// Never fails: what cannot be removed stays and counts nothing.
uint64_t delete_module_files(const fs::path& data_root, std::string_view id,
                             const std::vector<ModuleFileEntry>& entries);

// The body of modules_delete for a tier id already checked: the bytes freed,
// or "disk", "busy".
Result<uint64_t> delete_generation_tiers(std::string_view id);

}  // namespace cv::modules
