#pragma once
// The footage state snapshot and the three footage events. Every event is
// built under the footage lock and sent after it is released, to every
// window, and only once the build has made events ready.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "footage/item.h"

namespace cv::footage {

struct FootageStore;

struct FootSource {
    std::string path;
    std::string name;
    uint64_t n = 0;
    bool scanning = false;
    bool offline = false;  // unreadable, or an empty mount point: items kept
    // Drives that were mounted below it and are gone or empty: their items kept.
    std::vector<PathBytes> offline_dirs;
};

struct FootPrep {
    uint64_t done = 0;
    uint64_t total = 0;
    std::string current;
};

struct FootageState {
    std::vector<FootSource> sources;
    uint64_t total = 0;
    bool scanning = false;
    FootPrep prep;
    bool all = false;
    uint64_t cache_bytes = 0;
    uint64_t cache_limit = 0;
    std::string cache_dir;
    bool available = false;
    bool full = false;
    std::string stock_route;
    std::optional<bool> stock_direct;
    std::string notice;  // "" or what the user is told once
};

inline auto json_record(FootSource*) {
    using namespace json;
    return record<FootSource>("FootSource", field("path", &FootSource::path),
                              field("name", &FootSource::name), field("n", &FootSource::n),
                              field("scanning", &FootSource::scanning),
                              field("offline", &FootSource::offline),
                              field("offline_dirs", &FootSource::offline_dirs, omit_default));
}
inline auto json_record(FootPrep*) {
    using namespace json;
    return record<FootPrep>("FootPrep", field("done", &FootPrep::done),
                            field("total", &FootPrep::total), field("current", &FootPrep::current));
}
inline auto json_record(FootageState*) {
    using namespace json;
    using S = FootageState;
    return record<S>("FootageState", field("sources", &S::sources), field("total", &S::total),
                     field("scanning", &S::scanning), field("prep", &S::prep),
                     field("all", &S::all), field("cache_bytes", &S::cache_bytes),
                     field("cache_limit", &S::cache_limit), field("cache_dir", &S::cache_dir),
                     field("available", &S::available), field("full", &S::full),
                     field("stock_route", &S::stock_route), field("stock_direct", &S::stock_direct),
                     field("notice", &S::notice));
}

// Items per event of "footage-items".
inline constexpr size_t kItemsPerEvent = 400;

// The caller holds the footage lock.
FootageState build_footage_state(const FootageStore& store);
Json footage_state_to_json(const FootageState& state);
void emit_footage_state(const FootageState& state);
// Builds under the lock and sends; never call it with the lock held.
void publish_footage_state();
// The same after a preview job: the items' counts by source may be those of
// a snapshot taken a moment before (a job adds or drops no item).
void publish_footage_progress();
// Walks of every item made to count them by source.
uint64_t footage_state_walks();
// Sends "footage-items" in chunks of 400; nothing for an empty list.
void emit_footage_items(const std::vector<FootItem>& items);
// Sends "footage-removed" {"ids": [...]}; nothing for an empty list.
void emit_footage_removed(const std::vector<std::string>& ids);

// "direct", "corvanta" or "auto".
std::string normalized_stock_route(std::string_view stored);
// The last component of a source text; the text itself when it has none.
std::string source_name(std::string_view source);

}  // namespace cv::footage
