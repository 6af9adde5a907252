#include "footage/snapshot.h"

#include <atomic>
#include <chrono>
#include <unordered_map>

#include "core/events.h"
#include "core/folders.h"
#include "core/text.h"
#include "footage/inbox_hooks.h"
#include "footage/internal.h"
#include "footage/media.h"
#include "footage/preview_hooks.h"
#include "footage/state.h"
#include "platform/parallel.h"

namespace cv::footage {

std::string normalized_stock_route(std::string_view stored) {
    if (stored == "direct" || stored == "corvanta") return std::string(stored);
    return "auto";
}

std::string source_name(std::string_view source) {
    std::string_view s = source;
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    size_t slash = s.rfind('/');
    std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
    if (name.empty()) return utf8_lossy(source);
    return utf8_lossy(name);
}

namespace {

using SourceCounts = std::unordered_map<std::string, uint64_t>;

// Items per source key, as the last walk of the store counted them. Guarded
// by the footage lock.
struct CountsSeen {
    uint64_t generation = 0;
    size_t size = 0;
    std::chrono::steady_clock::time_point at;
    SourceCounts count;
};
CountsSeen& counts_seen() {
    static auto& c = *new CountsSeen;
    return c;
}
std::atomic<uint64_t> g_state_walks{0};

// Progress follows every preview job, and a job never adds or drops an
// item: that snapshot takes the counts of a walk made a moment ago of the
// same store of the same size.
constexpr auto kCountsReuse = std::chrono::seconds(2);

const SourceCounts& count_sources(const FootageStore& store, bool may_reuse) {
    auto& seen = counts_seen();
    const auto now = std::chrono::steady_clock::now();
    const uint64_t generation = detail::store_generation();
    if (may_reuse && seen.generation == generation && seen.size == store.items.size() &&
        now - seen.at < kCountsReuse)
        return seen.count;
    g_state_walks.fetch_add(1);
    // Items share a few source texts: each text's key is worked out once.
    std::unordered_map<std::string_view, uint64_t*> by_text;
    SourceCounts count;
    for (const auto& [_, item] : store.items) {
        auto it = by_text.find(item.source);
        if (it == by_text.end())
            it = by_text.emplace(item.source, &count[footage_key(item.source)]).first;
        ++*it->second;
    }
    seen.generation = generation;
    seen.size = store.items.size();
    seen.at = now;
    seen.count = std::move(count);
    return seen.count;
}

FootageState state_of(const FootageStore& store, bool may_reuse) {
    const SourceCounts& count = count_sources(store, may_reuse);
    FootageState st;
    for (const auto& src : store.conf.sources) {
        std::string key = footage_key(src);
        bool scanning = store.scanning.contains(key);
        uint64_t found = 0;
        if (scanning)
            if (auto it = store.scan_found.find(key); it != store.scan_found.end())
                found = it->second;
        uint64_t n = 0;
        if (auto it = count.find(key); it != count.end()) n = it->second;
        std::vector<PathBytes> offline_dirs;
        if (auto it = store.offline_dirs.find(key); it != store.offline_dirs.end())
            offline_dirs.assign(it->second.begin(), it->second.end());
        st.sources.push_back({src, source_name(src), std::max(n, found), scanning,
                              store.offline.contains(key), std::move(offline_dirs)});
    }
    st.total = store.items.size();
    st.scanning = !store.scanning.empty();
    st.prep = {store.prep_done, store.prep_total, store.prep_current};
    st.all = store.conf.all;
    st.cache_bytes = store.cache_bytes;
    st.cache_limit = store.conf.cache_limit;
    st.cache_dir = utf8_lossy(path_to_string(store.cache_dir));
    // Looked for anew on every snapshot.
    st.available = preview_engine_available();
    st.full = store.full;
    st.stock_route = normalized_stock_route(store.conf.stock_route);
    st.stock_direct = inbox_stock_direct();
    st.notice = store.notice;
    return st;
}

}  // namespace

FootageState build_footage_state(const FootageStore& store) {
    return state_of(store, false);
}

uint64_t footage_state_walks() {
    return g_state_walks.load();
}

Json footage_state_to_json(const FootageState& state) {
    return json::to_json(state);
}

void emit_footage_state(const FootageState& state) {
    if (!footage_events_ready()) return;
    emit_event("footage-state", footage_state_to_json(state));
}

void publish_footage_state() {
    auto st = with_footage([](FootageStore& s) { return build_footage_state(s); });
    emit_footage_state(st);
}

void publish_footage_progress() {
    auto st = with_footage([](FootageStore& s) { return state_of(s, true); });
    emit_footage_state(st);
}

namespace {
// Helper threads are worth their start from this many elements on.
constexpr size_t kPiecesApartFrom = 4000;
// About an item's text, for the first list written.
constexpr size_t kItemBytes = 640;
std::atomic<size_t> g_item_bytes{kItemBytes};
}  // namespace

std::vector<Json> write_in_pieces(size_t count, size_t per_piece, size_t bytes_each,
                                  const std::function<void(json::Writer&, size_t, size_t)>& piece) {
    per_piece = std::max<size_t>(per_piece, 1);
    std::vector<Json> out((count + per_piece - 1) / per_piece);
    platform::in_pieces(count, per_piece, kPiecesApartFrom, [&](size_t from, size_t to) {
        json::Writer w((to - from) * bytes_each + 64);
        piece(w, from, to);
        out[from / per_piece] = w.take_value();
    });
    return out;
}

std::vector<Json> footage_items_payloads(const std::vector<const FootItem*>& items) {
    if (!footage_events_ready()) return {};
    auto out = write_in_pieces(items.size(), kItemsPerEvent, g_item_bytes.load(),
                               [&](json::Writer& w, size_t from, size_t to) {
                                   w.begin_object();
                                   w.key("items");
                                   w.begin_array();
                                   for (size_t i = from; i < to; ++i) {
                                       if (i > from) w.comma();
                                       w.value(*items[i]);
                                   }
                                   w.end_array();
                                   w.end_object();
                               });
    if (!out.empty())
        g_item_bytes =
            out.front().get_binary().size() / std::min(items.size(), kItemsPerEvent) + 16;
    return out;
}

void emit_footage_payloads(const std::vector<Json>& payloads) {
    for (const auto& payload : payloads) emit_event("footage-items", payload);
}

void emit_footage_items(const std::vector<FootItem>& items) {
    if (items.empty() || !footage_events_ready()) return;
    std::vector<const FootItem*> at;
    at.reserve(items.size());
    for (const auto& item : items) at.push_back(&item);
    emit_footage_payloads(footage_items_payloads(at));
}

void emit_footage_removed(const std::vector<std::string>& ids) {
    if (ids.empty() || !footage_events_ready()) return;
    Json payload = Json::object();
    payload["ids"] = json::to_json(ids);
    emit_event("footage-removed", payload);
}

}  // namespace cv::footage
