#pragma once
// Names in the preview cache: every cache file of an item is named after the
// item's key, and a poster is "<key>.webp" in "posters". The library's scan
// and start-up clean-up use these; the previews make the files.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "platform/walk.h"

namespace cv::footage {

// Every entry of one cache folder with its listed size and time, links as
// links; a folder that cannot be listed gives nothing.
template <class F>
void for_each_cache_entry(const std::filesystem::path& folder, F&& fn) {
    platform::WalkOptions opt;
    opt.max_depth = 0;
    opt.detail = platform::WalkDetail::size_and_time;
    opt.symlinks = platform::Symlinks::report;
    (void)platform::walk_tree(folder, opt, [&](const platform::WalkEntry& e) {
        fn(e);
        return platform::Visit::next;
    });
}

// The longest run of ASCII letters, digits and "-" at the start of `name`.
std::string cache_key(std::string_view name);

std::filesystem::path poster_path(const std::filesystem::path& cache_dir, std::string_view key);

// Keys that have a poster: names in "posters" ending in ".webp" (this case),
// without it. Nothing when the folder cannot be listed.
std::set<std::string> poster_keys(const std::filesystem::path& cache_dir);

// Deletes every cache file whose key is one of `ids` and lowers the cache
// count by what was freed. Takes the footage lock only to copy the folder
// and to store the count.
void delete_removed_previews(const std::set<std::string>& ids);

}  // namespace cv::footage
