#pragma once
// Preview copies of catalogue fonts in the font cache (so the screen can
// load each family in its own face), and the cache's budget.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace cv::fonts {

namespace fs = std::filesystem;

inline constexpr uint64_t kCachePruneAbove = uint64_t(250) << 20;
inline constexpr uint64_t kCachePruneTo = uint64_t(200) << 20;

// One lock per family id: previews and installs of one family follow one
// another, so neither reads a copy the other is writing. Taken before
// fonts_lock.
std::shared_ptr<std::mutex> family_lock(const std::string& id);

// The family's files for previewing ({style, weight, italic, path} each):
// every file with `all`, else with `regular` the upright file nearest to
// weight 400, else the preview file. Installed and cached copies are used
// as they are; missing ones are fetched. Errors: "no_font", "no_dir", "net".
Result<Json> font_preview_files(const std::string& id, bool all, bool regular);

// Above kCachePruneAbove, deletes the least recently written files of the
// folder until at most kCachePruneTo remain.
void prune_fonts_cache(const fs::path& cache);
// Deletes every file of the font cache; answers the bytes freed.
uint64_t clear_fonts_cache();

}  // namespace cv::fonts
