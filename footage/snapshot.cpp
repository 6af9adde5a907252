#include "footage/snapshot.h"

#include <unordered_map>

#include "core/events.h"
#include "core/folders.h"
#include "core/text.h"
#include "footage/inbox_hooks.h"
#include "footage/media.h"
#include "footage/preview_hooks.h"
#include "footage/state.h"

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

FootageState build_footage_state(const FootageStore& store) {
    // Items share a few source texts: each text's key is worked out once
    // (a snapshot follows every preview job, over the whole library).
    std::unordered_map<std::string_view, uint64_t*> by_text;
    std::unordered_map<std::string, uint64_t> count;
    for (const auto& [_, item] : store.items) {
        auto it = by_text.find(item.source);
        if (it == by_text.end())
            it = by_text.emplace(item.source, &count[footage_key(item.source)]).first;
        ++*it->second;
    }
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
        st.sources.push_back(
            {src, source_name(src), std::max(n, found), scanning, store.offline.contains(key)});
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

void emit_footage_items(const std::vector<FootItem>& items) {
    if (!footage_events_ready()) return;
    for (size_t i = 0; i < items.size(); i += kItemsPerEvent) {
        Json arr = Json::array();
        for (size_t j = i; j < std::min(items.size(), i + kItemsPerEvent); ++j)
            arr.push_back(footage_item_to_json(items[j]));
        Json payload = Json::object();
        payload["items"] = std::move(arr);
        emit_event("footage-items", payload);
    }
}

void emit_footage_removed(const std::vector<std::string>& ids) {
    if (ids.empty() || !footage_events_ready()) return;
    Json payload = Json::object();
    payload["ids"] = json::to_json(ids);
    emit_event("footage-removed", payload);
}

}  // namespace cv::footage
