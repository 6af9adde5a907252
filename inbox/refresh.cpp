#include "inbox/refresh.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <unordered_set>

#include "core/files.h"
#include "core/folders.h"
#include "core/text.h"
#include "footage/cache_files.h"
#include "footage/media.h"
#include "footage/preview_hooks.h"
#include "footage/scan.h"
#include "footage/settle.h"
#include "footage/snapshot.h"
#include "footage/state.h"
#include "inbox/places.h"
#include "inbox/project.h"
#include "linkdl/item.h"
#include "linkdl/state.h"
#include "platform/walk.h"

namespace cv::inbox {

namespace {

std::mutex g_run_mu;  // one run at a time
std::mutex g_folders_mu;
std::vector<std::string> g_folders;
std::atomic<bool> g_settling{false};
// What the current run met of files that may still be written, and the
// looks at them over the runs.
std::mutex g_settle_mu;
footage::SettleFingerprint g_unsettled;
footage::SettleLooks g_looks;
std::optional<std::chrono::seconds> g_settle_wait;

void note_unsettled(std::string_view path, uint64_t size, int64_t mtime_ns) {
    g_settling = true;
    std::lock_guard lock(g_settle_mu);
    g_unsettled.add(path, size, mtime_ns);
}
std::atomic<uint64_t (*)()> g_unix_clock{nullptr};

void note_folder(const std::string& folder) {
    std::lock_guard lock(g_folders_mu);
    if (g_folders.size() < kMaxInboxFolders) g_folders.push_back(folder);
}

bool has(const std::vector<std::string>& list, std::string_view v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// The link download folder: the downloader's own once it is built, else
// what its history file names, else the exports root's "Скачанное".
fs::path link_folder(const fs::path& footage_root) {
    if (fs::path slot = linkdl::link_folder_slot(); !slot.empty()) return slot;
    (void)footage_root;
    if (auto bytes = read_file(linkdl::link_history_path()))
        if (auto read = linkdl::read_link_history(*bytes); read && !read->history.dir.empty())
            return fs::path(read->history.dir);
    return exports_root() / "Скачанное";
}

bool is_folder_path(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

struct Within {
    std::string key;
    bool valid = false;
};
Within key_of(const std::optional<fs::path>& p) {
    if (!p) return {};
    return {footage::footage_key(path_to_string(*p)), true};
}
bool within(const std::string& path_k, const Within& folder) {
    return folder.valid && footage::path_is_within(path_k, folder.key);
}

}  // namespace

std::atomic<bool>& inbox_settling() {
    return g_settling;
}

std::optional<std::chrono::seconds> inbox_settle_wait() {
    std::lock_guard lock(g_settle_mu);
    return g_settle_wait;
}

std::vector<std::string> inbox_folders() {
    std::lock_guard lock(g_folders_mu);
    return g_folders;
}

void set_inbox_unix_clock_for_tests(uint64_t (*now)()) {
    g_unix_clock = now;
}

uint64_t inbox_unix_now() {
    if (auto f = g_unix_clock.load()) return f();
    return footage::unix_now();
}

void scan_inbox_dir(const fs::path& folder, int depth, uint64_t cutoff,
                    std::vector<InboxCandidate>& out, uint64_t& budget) {
    if (budget == 0) return;
    platform::WalkOptions opt;
    opt.max_depth = depth;
    opt.max_entries = budget;
    opt.symlinks = platform::Symlinks::report;
    opt.detail = platform::WalkDetail::size_and_time;
    std::vector<std::string> unreadable;
    opt.on_unreadable = [&](std::string_view path, int) { unreadable.emplace_back(path); };
    std::vector<std::string> opened;
    const std::string root = path_to_string(folder);
    auto walked = platform::walk_tree(folder, opt, [&](const platform::WalkEntry& e) {
        if (e.type == platform::EntryType::directory) {
            if (e.depth >= depth || e.name.starts_with('.')) return platform::Visit::skip_children;
            opened.emplace_back(e.path);
            return platform::Visit::next;
        }
        if (e.type != platform::EntryType::file) return platform::Visit::next;  // links too
        if (!is_footage_file(e.name) || e.name.starts_with('.')) return platform::Visit::next;
        const int64_t mtime_ns = e.mtime_sec * 1'000'000'000 + e.mtime_nsec;
        if (e.size == 0) {
            note_unsettled(e.path, e.size, mtime_ns);
            return platform::Visit::next;
        }
        std::string path(e.path);
        InboxTimes t = inbox_times(path, {e.mtime_sec, e.btime_sec});
        const uint64_t now = inbox_unix_now();
        const uint64_t mtime = unix_seconds(t.mtime);
        if (t.mtime >= 0 && mtime <= now && now - mtime <= 3)
            note_unsettled(path, e.size, mtime_ns);
        uint64_t at = inbox_at(t);
        if (at < cutoff) return platform::Visit::next;
        out.push_back({std::move(path), e.size, mtime, at});
        return platform::Visit::next;
    });
    if (!walked) return;
    budget -= std::min(budget, walked->entries);
    note_folder(root);
    for (auto& f : opened)
        if (!has(unreadable, f)) note_folder(f);
}

void refresh_inbox() {
    std::lock_guard run(g_run_mu);
    {
        std::lock_guard lock(g_folders_mu);
        g_folders.clear();
    }
    {
        std::lock_guard lock(g_settle_mu);
        g_unsettled = {};
    }
    const uint64_t now = inbox_unix_now();
    const uint64_t cutoff = now > kInboxWindowSecs ? now - kInboxWindowSecs : 0;
    const auto shots = screenshot_dirs();
    const auto downloads = existing_downloads_dir();
    const auto desktop = existing_desktop_dir();
    const std::string project = cached_timeline_project();

    std::string order_folder;
    std::vector<std::string> dirs, off;
    std::vector<footage::StampedText> picked;
    std::unordered_set<std::string> hidden;
    fs::path footage_root;
    footage::with_footage([&](footage::FootageStore& s) {
        order_folder = inbox_order_folder(s, project);
        dirs = s.conf.inbox.dirs;
        picked = s.conf.inbox.picked;
        off = s.conf.inbox.off;
        for (const auto& h : s.conf.inbox.hidden) hidden.insert(h.text);
        footage_root = s.state_dir;
    });
    const fs::path link_dir = link_folder(footage_root);
    const bool link_exists = is_folder_path(link_dir);
    const bool dl_on = !has(off, "dl");
    const auto messengers = dl_on ? messenger_dirs() : std::vector<fs::path>{};

    std::vector<InboxCandidate> cand;
    uint64_t budget = kEntryBudget;
    if (!has(off, "screen"))
        for (const auto& d : shots) scan_inbox_dir(d, 2, cutoff, cand, budget);
    for (const auto& d : dirs) scan_inbox_dir(d, 2, cutoff, cand, budget);
    if (link_exists) scan_inbox_dir(link_dir, 1, cutoff, cand, budget);
    if (!has(off, "desk") && desktop) scan_inbox_dir(*desktop, 0, cutoff, cand, budget);
    scan_inbox_dir(own_clip_dir(), 0, cutoff, cand, budget);
    scan_inbox_dir(incoming_dir(), 0, cutoff, cand, budget);
    if (!has(off, "order") && !order_folder.empty())
        scan_inbox_dir(order_folder, 3, cutoff, cand, budget);
    budget = kEntryBudget;
    if (dl_on && downloads) scan_inbox_dir(*downloads, 2, cutoff, cand, budget);
    for (const auto& d : messengers) scan_inbox_dir(d, 1, cutoff, cand, budget);

    // Dropped files: no walk and no window; links are refused as the walk
    // refuses them, so a drop that was counted is always listed.
    std::map<std::string, uint64_t> dropped;  // path key -> drop time
    for (const auto& p : picked) {
        auto f = plain_file(p.text);
        if (!f || !is_footage_file(p.text)) continue;
        if (f->size == 0) {
            // Listed once it has bytes; until then it may still be written.
            note_unsettled(p.text, 0, f->times.mtime * 1'000'000'000);
            continue;
        }
        dropped[footage::footage_key(p.text)] = p.at;
        cand.push_back({p.text, f->size, unix_seconds(f->times.mtime), inbox_at(f->times)});
    }

    {
        std::lock_guard lock(g_settle_mu);
        g_settle_wait = footage::next_settle_look(g_looks, g_unsettled);
    }

    struct Ranked {
        InboxCandidate c;
        std::string key;
        uint64_t sort = 0;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(cand.size());
    for (auto& c : cand) {
        if (hidden.contains(footage::footage_item_id(c.path))) continue;
        Ranked r{std::move(c), {}, 0};
        r.key = footage::footage_key(r.c.path);
        r.sort = r.c.at;
        if (auto it = dropped.find(r.key); it != dropped.end())
            r.sort = std::max(r.sort, it->second);
        ranked.push_back(std::move(r));
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Ranked& a, const Ranked& b) { return a.sort > b.sort; });
    {
        std::unordered_set<std::string> seen;
        std::vector<Ranked> kept;
        for (auto& r : ranked) {
            if (kept.size() == kMaxInboxItems) break;
            if (seen.insert(r.key).second) kept.push_back(std::move(r));
        }
        ranked = std::move(kept);
    }

    const Within link_k = link_exists ? key_of(link_dir) : Within{};
    std::vector<Within> messenger_k, shot_k;
    for (const auto& m : messengers) messenger_k.push_back(key_of(m));
    for (const auto& s : shots) shot_k.push_back(key_of(s));
    const Within clip_k = key_of(own_clip_dir()), incoming_k = key_of(incoming_dir());
    const Within order_k = order_folder.empty() ? Within{} : key_of(fs::path(order_folder));
    const Within inserts_k =
        order_folder.empty() ? Within{} : key_of(fs::path(order_folder) / "Вставки");
    const Within dl_k = key_of(downloads), desk_k = key_of(desktop);
    auto kind_of = [&](const Ranked& r) -> std::string {
        if (dropped.contains(r.key)) return "drop";
        if (within(r.key, link_k)) return "link";
        for (const auto& m : messenger_k)
            if (within(r.key, m)) return "dl";
        if (within(r.key, clip_k) || within(r.key, incoming_k)) return "clip";
        if (order_k.valid) {
            std::string name = path_to_string(fs::path(r.c.path).filename());
            if (within(r.key, inserts_k) && name.starts_with("Скрин ")) return "clip";
            if (within(r.key, order_k)) return "order";
        }
        if (within(r.key, dl_k)) return "dl";
        for (const auto& s : shot_k)
            if (within(r.key, s)) return "screen";
        if (within(r.key, desk_k)) return "desk";
        return "screen";
    };

    std::vector<footage::FootItem> fresh;
    fresh.reserve(ranked.size());
    for (const auto& r : ranked) {
        fs::path parent = fs::path(r.c.path).parent_path();
        std::string root = parent.empty() ? r.c.path : path_to_string(parent);
        auto item = footage::make_footage_item("inbox", root, r.c.path, r.c.size, r.c.mtime);
        item.inbox = kind_of(r);
        item.at = r.sort;
        fresh.push_back(std::move(item));
    }

    std::vector<footage::FootItem> changed;
    std::vector<std::string> removed;
    std::set<std::string> redrawn;  // changed files: previews made again
    footage::with_footage([&](footage::FootageStore& s) {
        std::unordered_set<std::string> seen;
        for (auto& item : fresh) {
            seen.insert(item.id);
            auto it = s.items.find(item.id);
            if (it == s.items.end()) {
                changed.push_back(item);
                std::string id = item.id;
                s.items.emplace(std::move(id), std::move(item));
            } else if (it->second.source == "inbox") {
                // A changed file stays the item; its previews are made again.
                if (footage::renew_changed_item(s, it->second, item)) {
                    redrawn.insert(it->first);
                    changed.push_back(it->second);
                    continue;
                }
                if (it->second.inbox == item.inbox && it->second.at == item.at) continue;
                it->second.inbox = item.inbox;
                it->second.at = item.at;
                changed.push_back(it->second);
            }
            // An item of the library as well stays the library's.
        }
        for (auto it = s.items.begin(); it != s.items.end();) {
            if (it->second.source == "inbox" && !seen.contains(it->first)) {
                removed.push_back(it->first);
                s.used.erase(it->first);
                it = s.items.erase(it);
            } else {
                ++it;
            }
        }
        if (!changed.empty() || !removed.empty()) s.index_dirty = true;
    });
    if (!redrawn.empty()) footage::delete_removed_previews(redrawn);
    if (!changed.empty()) {
        footage::emit_footage_items(changed);
        footage::preview_wakeup();
    }
    if (!removed.empty()) {
        footage::emit_footage_removed(removed);
        footage::start_cache_cleanup(std::set<std::string>(removed.begin(), removed.end()));
    }
}

}  // namespace cv::inbox
