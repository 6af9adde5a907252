#pragma once
// Usage statistics of sounds and effects: sfx_stats.json in the app data
// folder, read whole and written whole by every operation (nothing stays in
// memory). The read-change-write commands hold stats_lock() so two of them
// never undo each other.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/json.h"

namespace cv::sfx {

struct SfxStatEntry {
    double score = 0;
    uint64_t last_used = 0;  // seconds since 1970; 0 unknown
    std::string type = "sound";
};
inline auto json_record(SfxStatEntry*) {
    using namespace json;
    using E = SfxStatEntry;
    return record<E>("SfxStatEntry", field("score", &E::score, required),
                     field("last_used", &E::last_used, required),
                     field("type", &E::type, std::string("sound")));
}

SfxAiWeights default_sfx_weights();

struct SfxStatsDB {
    std::map<std::string, SfxStatEntry> stats;
    SfxAiWeights ai_config = default_sfx_weights();
    // Not part of the file: the file was there but (partly) unreadable, so
    // the next save keeps the old text aside first.
    bool damaged = false;
};
inline auto json_record(SfxStatsDB*) {
    using namespace json;
    using D = SfxStatsDB;
    return record<D>("SfxStatsDB", field("stats", &D::stats, required),
                     field("ai_config", &D::ai_config, default_sfx_weights()));
}

std::optional<std::filesystem::path> sfx_stats_path();

// Never fails: a missing file gives the empty map and the default weights.
// An entry that does not read is dropped (the others stay); weights that do
// not read give the defaults; either marks the store damaged.
SfxStatsDB load_sfx_stats();
// Through sfx_stats.json.tmp and a rename; an unreadable or damaged old file
// is kept aside first. Failures are logged.
void save_sfx_stats(const SfxStatsDB& db);
// The same, answering the failure instead of logging it.
Status store_sfx_stats(const SfxStatsDB& db);

std::mutex& stats_lock();

// One use of an item (the front end's event names; others weigh 0).
void log_sfx_event(const std::string& filename, const std::string& event_type,
                   const std::optional<std::string>& item_type,
                   const std::optional<std::string>& legacy);
// Items that were shown: each known one loses 3 % (plus the impression weight).
void log_sfx_impressions(const std::vector<std::string>& filenames);

float get_sfx_volume();
Status set_sfx_volume(float volume);

// The clock the two commands read (seconds since 1970); tests set their own.
using StatsClock = uint64_t (*)();
void set_stats_clock_for_tests(StatsClock clock);

}  // namespace cv::sfx
