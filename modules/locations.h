#pragma once
// Where module files lie. Nothing here creates anything; only
// musicgen_dev_env looks at the disk (two paths).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "modules/manifest.h"

namespace cv::modules {

struct MusicgenDevEnv {
    fs::path python;
    fs::path ace_root;
};

// CV_GEN_PY + CV_ACE_ROOT, only while CV_GEN_ROOT is unset and both exist.
std::optional<MusicgenDevEnv> musicgen_dev_env();
// CV_GEN_ROOT, else the developer's ACE folder, else <data root>/musicgen.
fs::path musicgen_root(const fs::path& data_root);
// "musicgen/..." under the generation root, anything else under the data root.
fs::path musicgen_module_path(const fs::path& data_root, std::string_view target);
// <base>/dl/<first 16 digest digits>.part
fs::path module_part_path(const fs::path& data_root, const ModuleFileEntry& entry);

// The web service origin (the service client's one setting, CV_API_BASE) and
// the module folder under it.
std::string web_service_base();
std::string module_base();

// Components compared one by one (no string prefix tricks).
bool same_path(const fs::path& a, const fs::path& b);
bool path_starts_with(const fs::path& path, const fs::path& prefix);

}  // namespace cv::modules
