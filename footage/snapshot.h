#pragma once
// The footage state snapshot and the three footage events. Every event is
// built under the footage lock and sent after it is released, to every
// window, and only once the build has made events ready.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/json_writer.h"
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
// The same events' payloads, written as text straight from the items (no
// tree, no copy of an item): made under the footage lock from the store's
// own items, sent after it with emit_footage_payloads. None before the
// build has made events ready.
std::vector<Json> footage_items_payloads(const std::vector<const FootItem*>& items);
void emit_footage_payloads(const std::vector<Json>& payloads);

// Writes the elements [0, count) in pieces of `per_piece`, each piece a text
// of its own: `piece(writer, from, to)` writes one, with room for about
// `bytes_each` per element reserved. A long list is written several pieces
// at once on helper threads; what they read must not change meanwhile (the
// caller holds the footage lock).
std::vector<Json> write_in_pieces(size_t count, size_t per_piece, size_t bytes_each,
                                  const std::function<void(json::Writer&, size_t, size_t)>& piece);
// Sends "footage-removed" {"ids": [...]}; nothing for an empty list.
void emit_footage_removed(const std::vector<std::string>& ids);

// "direct", "corvanta" or "auto".
std::string normalized_stock_route(std::string_view stored);
// The last component of a source text; the text itself when it has none.
std::string source_name(std::string_view source);

}  // namespace cv::footage
