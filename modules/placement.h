#pragma once
// What happens to a verified module file: Python packages of the generation
// tiers are unpacked, the helper archive is unpacked into a staging folder
// and swapped in, other files are moved into place; files of the modules
// outside the generation tiers are recorded in modules.txt. Runs on the
// module worker thread only.
#include <cstdint>
#include <functional>

#include "core/result.h"
#include "modules/extract.h"
#include "modules/manifest.h"

namespace cv::modules {

Status finish_module_file(const fs::path& data_root, std::string_view id,
                          const ModuleFileEntry& entry, const fs::path& part, uint64_t base,
                          InstalledFiles& record, const StopCheck& stop = {});

// Test seam: called each time finish_module_file has put a file in place.
void set_file_placed_hook(std::function<void()> hook);

// "sha" (bad archive, no top folder of the archive's name), "disk", "halt".
Status unpack_module_archive(const fs::path& data_root, const ModuleFileEntry& entry,
                             const fs::path& part, const StopCheck& stop = {});

// Renames the partial file over the target's place; "disk" on failure.
Status place_module_file(const fs::path& data_root, std::string_view target, const fs::path& part);

// Takes over a right copy from the older folder layout; true when adopted,
// an error ("disk") only when recording it fails.
Result<bool> adopt_old_module_file(const fs::path& data_root, const ModuleFileEntry& entry,
                                   InstalledFiles& record);

// SHA-256 of a whole file read in 1 MiB blocks; none when it cannot be read.
std::optional<std::string> sha256_file(const fs::path& path);

}  // namespace cv::modules
