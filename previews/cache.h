#pragma once
// The preview cache's count and limit: every job adds the bytes of what it
// made, every deletion takes off what the listing gave, and once the count
// passes the user's limit the least recently used evictable previews go
// until the count is at 90 % of it. Posters and hover strips are never
// evicted.
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "footage/state.h"

namespace cv::previews {

namespace fs = std::filesystem;
using footage::FootageStore;
using footage::FootItem;
using footage::PreviewKind;

// The evictable sub-folders, in the order every pass takes them.
inline constexpr std::string_view kEvictableFolders[] = {"proxies", "scrub", "view", "stock",
                                                         "loop"};

// The file's size; 0 for an empty path (the disk is not asked) or a file
// whose metadata cannot be read.
uint64_t file_size_or_zero(const std::string& path);

// Bytes on disk of what the item's fields name for `kind`: the sheet of
// scrub or loop, the view file, or poster + hover strip (+ proxy unless the
// original plays).
uint64_t job_output_bytes(const FootItem& item, PreviewKind kind);

// Sizes of the files a job of `kind` may write over, noted before the job:
// what the item's fields name now (and, for basic, the poster's fixed
// name). A job that makes one of them again adds only the difference.
using OutputSizes = std::map<std::string, uint64_t>;
OutputSizes output_sizes_before(const FootItem& item, PreviewKind kind, const fs::path& cache_dir);
// Adds what the job's outputs (as the item now names them) changed on disk
// to `cache_bytes`, never below 0.
void count_job_output(FootageStore& store, const FootItem& item, PreviewKind kind,
                      const OutputSizes& before);

// Lowers `cache_bytes` by `bytes`, stopping at 0.
void uncount(FootageStore& store, uint64_t bytes);

// With the footage lock held. When the count is over the limit, deletes
// evictable files, oldest use first, until it is at 90 % of the limit;
// files of `protected_keys` and of busy items stay. Answers copies of the
// items whose fields it reset.
std::vector<FootItem> enforce_preview_cache_limit(FootageStore& store,
                                                  const std::set<std::string>& protected_keys);

// The cache limit in bytes for `gb`: clamped to 0.5 ... 2000, times 2^30.
uint64_t cache_limit_bytes(double gb);

// footage_set_cache_limit: stores the limit, saves footage.json, evicts,
// sends the changed items and the state.
void set_cache_limit(double gb);
// footage_cache_clear: deletes every evictable file, resets the fields that
// named them, sends the items and the state; answers the bytes freed.
uint64_t clear_preview_cache();

}  // namespace cv::previews
