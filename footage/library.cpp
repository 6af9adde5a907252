#include "footage/library.h"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/folders.h"
#include "core/json_writer.h"
#include "core/text.h"
#include "footage/media.h"
#include "footage/preview_hooks.h"
#include "footage/scan.h"
#include "footage/snapshot.h"
#include "footage/state.h"
#include "platform/presence.h"
#include "platform/walk.h"

namespace cv::footage {

namespace {

constexpr size_t kMaxExcludes = 100'000;
// Items per piece of a listing written side by side.
constexpr size_t kListingPiece = 2048;

bool is_folder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

// The first source that holds `key` (equal or below it).
const std::string* holding_source(const FootageStore& s, const std::string& key) {
    for (const auto& src : s.conf.sources)
        if (path_is_within(key, footage_key(src))) return &src;
    return nullptr;
}

std::vector<std::string> stored_excludes(const FootageStore& s, const std::string& key) {
    auto it = s.conf.exclude.find(key);
    return it == s.conf.exclude.end() ? std::vector<std::string>{} : it->second;
}

// Keeps the exclusions outside `folder_key`, then appends `given`.
std::vector<std::string> replace_below(const std::vector<std::string>& current,
                                       const std::string& folder_key,
                                       const std::vector<std::string>& given) {
    std::vector<std::string> out;
    for (const auto& e : current)
        if (!path_is_within(footage_key(e), folder_key)) out.push_back(e);
    out.insert(out.end(), given.begin(), given.end());
    return out;
}

}  // namespace

std::vector<std::string> normalize_source_excludes(const std::string& source,
                                                   const std::vector<std::string>& list) {
    const std::string key = footage_key(source);
    std::vector<std::string> out;
    std::unordered_set<std::string> taken;
    for (const auto& entry : list) {
        std::string e = normalize_source_path(entry);
        if (e.empty()) continue;
        std::string ek = footage_key(e);
        if (ek == key || !path_is_within(ek, key) || !taken.insert(ek).second) continue;
        out.push_back(std::move(e));
        if (out.size() >= kMaxExcludes) break;
    }
    return out;
}

std::vector<std::string> absorb_nested_sources(FootageStore& s, const std::string& folder) {
    const std::string key = footage_key(folder);
    std::set<std::string> absorbed;
    for (const auto& src : s.conf.sources) {
        std::string k = footage_key(src);
        if (k != key && path_is_within(k, key)) absorbed.insert(k);
    }
    if (absorbed.empty()) return {};
    std::erase_if(s.conf.sources,
                  [&](const std::string& src) { return absorbed.contains(footage_key(src)); });
    for (auto& [_, item] : s.items)
        if (absorbed.contains(footage_key(item.source))) item.source = folder;
    std::vector<std::string> out;
    for (const auto& k : absorbed) {
        auto it = s.conf.exclude.find(k);
        if (it == s.conf.exclude.end()) continue;
        out.insert(out.end(), it->second.begin(), it->second.end());
        s.conf.exclude.erase(it);
    }
    return out;
}

Result<FootageState> add_source(const std::string& path,
                                const std::optional<std::vector<std::string>>& exclude) {
    ensure_footage_state();
    const std::string p = normalize_source_path(path);
    if (!is_folder(p)) return fail("Папка не найдена");
    const std::string key = footage_key(p);
    std::optional<std::vector<std::string>> given;
    if (exclude) given = normalize_source_excludes(p, *exclude);

    std::optional<std::string> scan;
    auto early = with_footage([&](FootageStore& s) -> std::optional<FootageState> {
        const std::string* holder = holding_source(s, key);
        if (!holder) {
            auto carried = absorb_nested_sources(s, p);
            set_source_excludes(s, key, given ? *given : normalize_source_excludes(p, carried));
            s.conf.sources.push_back(p);
            save_footage_conf(s);
            scan = p;
            return std::nullopt;
        }
        const std::string holder_text = *holder;
        const std::string sk = footage_key(holder_text);
        auto current = stored_excludes(s, sk);
        auto next = replace_below(current, key, given.value_or(std::vector<std::string>{}));
        if (next == current) return build_footage_state(s);
        set_source_excludes(s, sk, std::move(next));
        save_footage_conf(s);
        scan = holder_text;
        return std::nullopt;
    });
    if (early) return *early;
    start_footage_scan({*scan});
    return current_state();
}

FootageState remove_source(const std::string& path) {
    ensure_footage_state();
    const std::string key = footage_key(path);
    drop_queued_scans(key);
    std::vector<std::string> removed;
    with_footage([&](FootageStore& s) {
        std::erase_if(s.conf.sources,
                      [&](const std::string& src) { return footage_key(src) == key; });
        s.conf.exclude.erase(key);
        s.scanning.erase(key);
        s.offline.erase(key);
        s.source_dev.erase(key);
        s.offline_dirs.erase(key);
        for (const auto& [id, item] : s.items)
            if (footage_key(item.source) == key) removed.push_back(id);
        for (const auto& id : removed) {
            s.items.erase(id);
            s.used.erase(id);
        }
        s.index_dirty = true;
        save_footage_conf(s);
    });
    platform::forget_points(key);
    if (!removed.empty()) {
        emit_footage_removed(removed);
        start_cache_cleanup({removed.begin(), removed.end()});
    }
    auto st = current_state();
    emit_footage_state(st);
    return st;
}

void add_footage_folder(const std::string& file) {
    const fs::path fp(file);
    const std::string folder = normalize_source_path(utf8_lossy(path_to_string(fp.parent_path())));
    const std::string key = footage_key(folder);
    std::optional<std::string> new_source;
    std::optional<FootItem> item;
    std::string holder_text;
    with_footage([&](FootageStore& s) {
        const std::string* holder = holding_source(s, key);
        if (!holder) {
            auto carried = absorb_nested_sources(s, folder);
            set_source_excludes(s, key, normalize_source_excludes(folder, carried));
            s.conf.sources.push_back(folder);
            save_footage_conf(s);
            new_source = folder;
            return;
        }
        holder_text = *holder;
    });
    if (new_source) {
        start_footage_scan({*new_source});
        return;
    }
    // The file's size and times as a listing gives them, so the item equals
    // what the next scan makes of it.
    platform::WalkOptions opt;
    opt.max_depth = 0;
    opt.detail = platform::WalkDetail::size_and_time;
    opt.symlinks = platform::Symlinks::follow;
    const std::string name = path_to_string(fp.filename());
    std::optional<platform::WalkEntry> meta;
    (void)platform::walk_tree(fp.parent_path(), opt, [&](const platform::WalkEntry& e) {
        if (e.name != name) return platform::Visit::next;
        meta = e;
        return platform::Visit::stop;
    });
    if (meta && meta->type == platform::EntryType::file) {
        uint64_t mtime = meta->mtime_sec > 0 ? static_cast<uint64_t>(meta->mtime_sec) : 0;
        uint64_t btime = meta->btime_sec > 0 ? static_cast<uint64_t>(meta->btime_sec) : 0;
        FootItem made = make_footage_item(holder_text, holder_text, file, meta->size, mtime);
        made.at = std::max(mtime, btime);
        item = with_footage([&](FootageStore& s) {
            auto [it, inserted] = s.items.try_emplace(made.id, made);
            if (inserted) s.index_dirty = true;
            return it->second;
        });
    }
    if (item) {
        emit_footage_items({*item});
        preview_wakeup();
    }
    publish_footage_state();
}

namespace {
// The store's items in listing order, by source, dir and name (bytes), ties
// in the store's order. Items share a few hundred folders: the folders are
// ranked once, the items dealt out to them in store order, and only the
// names within a folder are sorted, instead of comparing the long source
// and dir texts of 100,000 items against each other.
std::vector<const FootItem*> listing_order(const FootageStore& s) {
    struct Folder {
        std::string_view source, dir;
        size_t count = 0;
        size_t start = 0;
    };
    std::vector<Folder> folders;
    // By source (few), then by dir.
    std::vector<std::pair<std::string_view, std::unordered_map<std::string_view, uint32_t>>>
        by_source;
    std::vector<uint32_t> folder_of;
    folder_of.reserve(s.items.size());
    size_t last_source = 0;
    for (const auto& [_, item] : s.items) {
        const std::string_view source = item.source;
        if (by_source.empty() || by_source[last_source].first != source) {
            last_source = 0;
            while (last_source < by_source.size() && by_source[last_source].first != source)
                ++last_source;
            if (last_source == by_source.size()) by_source.emplace_back(source, 0);
        }
        auto& dirs = by_source[last_source].second;
        auto [it, added] = dirs.try_emplace(item.dir, static_cast<uint32_t>(folders.size()));
        if (added) folders.push_back({source, item.dir});
        ++folders[it->second].count;
        folder_of.push_back(it->second);
    }
    std::vector<uint32_t> ranked(folders.size());
    for (uint32_t i = 0; i < ranked.size(); ++i) ranked[i] = i;
    std::sort(ranked.begin(), ranked.end(), [&](uint32_t a, uint32_t b) {
        const Folder& x = folders[a];
        const Folder& y = folders[b];
        return x.source != y.source ? x.source < y.source : x.dir < y.dir;
    });
    size_t at = 0;
    for (uint32_t f : ranked) {
        folders[f].start = at;
        at += folders[f].count;
    }
    std::vector<const FootItem*> order(s.items.size());
    size_t i = 0;
    for (const auto& [_, item] : s.items) order[folders[folder_of[i++]].start++] = &item;
    // Each folder's items by name; `start` now points past the folder's end.
    for (const Folder& f : folders)
        std::stable_sort(order.begin() + static_cast<ptrdiff_t>(f.start - f.count),
                         order.begin() + static_cast<ptrdiff_t>(f.start),
                         [](const FootItem* a, const FootItem* b) { return a->name < b->name; });
    return order;
}
}  // namespace

std::vector<FootItem> list_items() {
    ensure_footage_state();
    return with_footage([](FootageStore& s) {
        std::vector<FootItem> v;
        v.reserve(s.items.size());
        for (const FootItem* item : listing_order(s)) v.push_back(*item);
        return v;
    });
}

Json list_items_reply() {
    ensure_footage_state();
    // Written under the lock from the items themselves: cheaper than a copy
    // of every item to write from, and only the text is held after it.
    return with_footage([](FootageStore& s) {
        // Room for about as much per item as the last listing took.
        static std::atomic<size_t> per_item{0};
        const std::vector<const FootItem*> order = listing_order(s);
        const size_t n = order.size();
        // Pieces of the list written side by side, then joined into one
        // text of the exact size.
        auto pieces = write_in_pieces(n, kListingPiece, per_item.load() ? per_item.load() : 640,
                                      [&](json::Writer& w, size_t from, size_t to) {
                                          for (size_t i = from; i < to; ++i) {
                                              if (i > from) w.comma();
                                              w.value(*order[i]);
                                          }
                                      });
        size_t total = 2 + pieces.size();
        for (const auto& p : pieces) total += p.get_binary().size();
        json::Writer w(total);
        w.begin_array();
        for (size_t k = 0; k < pieces.size(); ++k) {
            if (k) w.comma();
            const auto& text = pieces[k].get_binary();
            w.raw(reinterpret_cast<const char*>(text.data()), text.size());
            pieces[k] = Json();  // freed as soon as it is copied
        }
        w.end_array();
        if (n) per_item = w.size() / n + w.size() / n / 16 + 1;
        return w.take_value();
    });
}

FootageState current_state() {
    ensure_footage_state();
    return with_footage([](FootageStore& s) { return build_footage_state(s); });
}

void rescan_all() {
    ensure_footage_state();
    start_footage_scan(with_footage([](FootageStore& s) { return s.conf.sources; }));
}

Result<FootageState> set_exclude(const std::string& path, const std::vector<std::string>& exclude) {
    ensure_footage_state();
    const std::string p = normalize_source_path(path);
    const std::string key = footage_key(p);
    std::optional<std::string> source =
        with_footage([&](FootageStore& s) -> std::optional<std::string> {
            const std::string* holder = holding_source(s, key);
            if (!holder) return std::nullopt;
            std::string text = *holder;
            const std::string sk = footage_key(text);
            set_source_excludes(
                s, sk,
                replace_below(stored_excludes(s, sk), key, normalize_source_excludes(p, exclude)));
            save_footage_conf(s);
            return text;
        });
    if (!source) return fail("Папка не подключена");
    start_footage_scan({*source});
    return current_state();
}

std::vector<std::string> get_exclude(const std::string& path) {
    ensure_footage_state();
    const std::string key = footage_key(path);
    return with_footage([&](FootageStore& s) {
        std::vector<std::string> out;
        if (const std::string* holder = holding_source(s, key)) {
            for (const auto& e : stored_excludes(s, footage_key(*holder)))
                if (path_is_within(footage_key(e), key)) out.push_back(e);
            return out;
        }
        for (const auto& src : s.conf.sources) {
            std::string sk = footage_key(src);
            if (!path_is_within(sk, key)) continue;
            auto list = stored_excludes(s, sk);
            out.insert(out.end(), list.begin(), list.end());
        }
        return out;
    });
}

Status set_data(Json data) {
    ensure_footage_state();
    return with_footage([&](FootageStore& s) {
        s.conf.data = std::move(data);
        return write_footage_conf(s);
    });
}

Json get_data() {
    ensure_footage_state();
    Json data = with_footage([](FootageStore& s) { return s.conf.data; });
    return data.is_null() ? Json::object() : data;
}

}  // namespace cv::footage
