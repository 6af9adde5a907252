#pragma once
// The whole-computer footage search: the user's known folders, then every
// disk, walked for folders that look like footage collections.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::footage {

struct FindRoot {
    std::string path;
    uint32_t depth = 0;  // levels of sub-folders that may be entered
    bool is_drive = false;
};

struct FolderTally {
    std::string path;
    std::vector<std::string> local_files;  // at most 6
    std::vector<std::string> stems;        // at most 12, lower-cased
    std::vector<FolderTally> children;
    uint64_t bytes = 0;
    uint32_t direct = 0;
    uint32_t count = 0;
    uint32_t videos = 0;
    uint32_t stills = 0;
    uint32_t folders = 1;
    uint32_t media_folders = 0;
};

struct FindLimits {
    uint32_t max_folders = 400'000;
    uint32_t max_seconds = 120;
};

struct FindContext {
    std::vector<std::string> skip_keys;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_progress = started;
    std::function<void(uint32_t visited, uint32_t found, const std::string& current)> progress;
    uint32_t visited = 0;
    uint32_t found = 0;
    FindLimits limits;
};

struct FoundFolder {
    std::string path;
    std::string name;
    std::string parent;
    uint32_t count = 0;
    uint32_t videos = 0;
    uint32_t stills = 0;
    uint64_t bytes = 0;
    std::vector<std::string> sample;
    std::string hint;
    bool likely = false;
    bool added = false;
};

inline auto json_record(FoundFolder*) {
    using namespace json;
    using F = FoundFolder;
    return record<F>(
        "FoundFolder", field("path", &F::path), field("name", &F::name),
        field("parent", &F::parent), field("count", &F::count), field("videos", &F::videos),
        field("stills", &F::stills), field("bytes", &F::bytes), field("sample", &F::sample),
        field("hint", &F::hint), field("likely", &F::likely), field("added", &F::added));
}

// Set by footage_find_stop, cleared when a search starts; every running
// search stops at the next folder it would enter.
std::atomic<bool>& find_stop_requested();

std::optional<FolderTally> survey_folder(const std::string& path, uint32_t depth, bool is_drive,
                                         bool is_root, FindContext& ctx);
// Moves the tallies of the tree that qualify as found folders into `out`.
void collect_found_candidates(FolderTally& tally, bool is_root, std::vector<FolderTally>& out);

FoundFolder summarize_found_folder(const FolderTally& tally,
                                   const std::vector<std::string>& source_keys);
std::optional<std::string> footage_category(std::string_view text);
bool is_camera_name(std::string_view stem);

// Walks the roots, merges and orders what they found, builds the rows.
std::vector<FoundFolder> classify_footage_kind(const std::vector<FindRoot>& roots,
                                               const std::vector<std::string>& source_keys,
                                               const std::vector<std::string>& own_keys,
                                               const FindLimits& limits = {});

// The commands' bodies.
Result<std::vector<FoundFolder>> footage_find();
void footage_find_stop();

// Where the search looks: the known folders and disks of this machine unless
// a test gives its own roots, own folders and limits.
struct FindPlaces {
    std::vector<FindRoot> roots;
    std::vector<std::string> own_keys;
    FindLimits limits;
};
void set_find_places_for_tests(std::optional<FindPlaces> places);

}  // namespace cv::footage
