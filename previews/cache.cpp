#include "previews/cache.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "footage/cache_files.h"
#include "footage/snapshot.h"
#include "platform/walk.h"
#include "previews/worker.h"

namespace cv::previews {

namespace {

struct CacheFile {
    fs::path path;
    std::string key;
    uint64_t last_use = 0;
    uint64_t size = 0;
    std::string_view folder;
};

bool remove_file(const fs::path& path) {
    std::error_code ec;
    return fs::remove(path, ec) && !ec;
}

// Resets the field that a deleted file of `folder` backed; answers whether
// the item changed.
bool reset_field(FootItem& item, std::string_view folder) {
    if (folder == "loop") return std::exchange(item.loop, std::nullopt).has_value();
    if (folder == "scrub") return std::exchange(item.scrub, std::nullopt).has_value();
    if (folder == "view") return !std::exchange(item.view, std::string()).empty();
    if (folder == "proxies" && !item.play_original)
        return !std::exchange(item.preview, std::string()).empty();
    return false;
}

void add_paths(std::vector<std::string>& out, const FootItem& item, PreviewKind kind) {
    switch (kind) {
        case PreviewKind::basic:
            out.push_back(item.poster);
            out.push_back(item.sprite);
            if (!item.play_original) out.push_back(item.preview);
            break;
        case PreviewKind::scrub:
            if (item.scrub) out.push_back(item.scrub->sheet);
            break;
        case PreviewKind::view:
            out.push_back(item.view);
            break;
        case PreviewKind::loop:
            if (item.loop) out.push_back(item.loop->sheet);
            break;
    }
}

}  // namespace

uint64_t file_size_or_zero(const std::string& path) {
    if (path.empty()) return 0;
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

uint64_t job_output_bytes(const FootItem& item, PreviewKind kind) {
    std::vector<std::string> paths;
    add_paths(paths, item, kind);
    uint64_t total = 0;
    for (const auto& p : paths) total += file_size_or_zero(p);
    return total;
}

OutputSizes output_sizes_before(const FootItem& item, PreviewKind kind, const fs::path& cache_dir) {
    std::vector<std::string> paths;
    add_paths(paths, item, kind);
    if (kind == PreviewKind::basic)
        paths.push_back(footage::poster_path(cache_dir, item.id).string());
    OutputSizes out;
    for (const auto& p : paths)
        if (!p.empty()) out[p] = file_size_or_zero(p);
    return out;
}

void count_job_output(FootageStore& store, const FootItem& item, PreviewKind kind,
                      const OutputSizes& before) {
    std::vector<std::string> paths;
    add_paths(paths, item, kind);
    std::set<std::string> seen;
    int64_t delta = 0;
    for (const auto& p : paths) {
        if (p.empty() || !seen.insert(p).second) continue;
        auto now = static_cast<int64_t>(file_size_or_zero(p));
        auto it = before.find(p);
        delta += it == before.end() ? now : now - static_cast<int64_t>(it->second);
    }
    if (delta >= 0)
        store.cache_bytes += static_cast<uint64_t>(delta);
    else
        uncount(store, static_cast<uint64_t>(-delta));
}

void uncount(FootageStore& store, uint64_t bytes) {
    store.cache_bytes -= std::min(store.cache_bytes, bytes);
}

std::vector<FootItem> enforce_preview_cache_limit(FootageStore& store,
                                                  const std::set<std::string>& protected_keys) {
    if (store.cache_bytes <= store.conf.cache_limit) return {};
    const uint64_t target = store.conf.cache_limit / 10 * 9;
    std::vector<CacheFile> candidates;
    for (auto folder : kEvictableFolders) {
        footage::for_each_cache_entry(store.cache_dir / folder, [&](const platform::WalkEntry& e) {
            std::string key = footage::cache_key(e.name);
            if (protected_keys.contains(key) || store.preview_busy.contains(key)) return;
            uint64_t last_use = e.mtime_sec > 0 ? static_cast<uint64_t>(e.mtime_sec) : 0;
            if (auto it = store.used.find(key); it != store.used.end()) last_use = it->second;
            candidates.push_back({fs::path(e.path), std::move(key), last_use, e.size, folder});
        });
    }
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const CacheFile& a, const CacheFile& b) { return a.last_use < b.last_use; });
    std::set<std::string> marked;
    for (const auto& c : candidates) {
        if (store.cache_bytes <= target) break;
        if (!remove_file(c.path)) continue;
        uncount(store, c.size);
        if (c.folder == "stock") {
            store.stock_items.erase(c.key);
            continue;
        }
        auto it = store.items.find(c.key);
        if (it != store.items.end() && reset_field(it->second, c.folder)) marked.insert(c.key);
    }
    std::vector<FootItem> out;
    for (const auto& id : marked) out.push_back(store.items.at(id));
    if (!out.empty()) {
        store.index_dirty = true;
        invalidate_preview_choice();  // their previews are wanted again
    }
    return out;
}

uint64_t cache_limit_bytes(double gb) {
    double clamped = std::clamp(gb, 0.5, 2000.0);
    return static_cast<uint64_t>(clamped * 1073741824.0);
}

void set_cache_limit(double gb) {
    footage::ensure_footage_state();
    auto changed = footage::with_footage([&](FootageStore& s) {
        s.conf.cache_limit = cache_limit_bytes(gb);
        if (s.cache_bytes < s.conf.cache_limit) s.full = false;
        footage::save_footage_conf(s);
        return enforce_preview_cache_limit(s, {});
    });
    footage::emit_footage_items(changed);
    footage::publish_footage_state();
}

uint64_t clear_preview_cache() {
    footage::ensure_footage_state();
    uint64_t freed = 0;
    auto changed = footage::with_footage([&](FootageStore& s) {
        for (auto folder : kEvictableFolders) {
            std::vector<std::pair<fs::path, uint64_t>> entries;
            footage::for_each_cache_entry(s.cache_dir / folder, [&](const platform::WalkEntry& e) {
                entries.emplace_back(fs::path(e.path), e.size);
            });
            for (const auto& [path, size] : entries)
                if (remove_file(path)) freed += size;
        }
        uncount(s, freed);
        s.stock_items.clear();
        s.full = false;
        std::vector<FootItem> out;
        for (auto& [id, item] : s.items) {
            bool has = item.scrub || item.loop || !item.view.empty() ||
                       (!item.play_original && !item.preview.empty());
            if (!has) continue;
            item.scrub.reset();
            item.loop.reset();
            item.view.clear();
            if (!item.play_original) item.preview.clear();
            out.push_back(item);
        }
        s.index_dirty = true;
        invalidate_preview_choice();
        return out;
    });
    footage::emit_footage_items(changed);
    footage::publish_footage_state();
    return freed;
}

}  // namespace cv::previews
