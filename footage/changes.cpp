#include "footage/changes.h"

#include <atomic>
#include <map>
#include <mutex>

#include "core/folders.h"
#include "core/text.h"
#include "footage/internal.h"
#include "footage/media.h"
#include "footage/preview_hooks.h"
#include "footage/scan.h"
#include "footage/settle.h"
#include "footage/snapshot.h"
#include "footage/state.h"
#include "footage/watcher.h"
#include "platform/walk.h"

namespace cv::footage {

namespace {

using Clock = std::chrono::steady_clock;

struct FolderCheck {
    std::string path;
    Clock::time_point due;
    Clock::time_point first_seen;
    bool relook = false;  // only another look at files that may still be written
};

std::mutex g_checks_mutex;
std::map<std::string, FolderCheck> g_checks;
// Per folder key, under g_checks_mutex: the looks at its unsettled files.
std::map<std::string, SettleLooks> g_settle;

std::mutex g_pass_mutex;

std::atomic<Clock::time_point (*)()> g_checks_clock{nullptr};

Clock::time_point checks_now() {
    if (auto f = g_checks_clock.load()) return f();
    return Clock::now();
}

std::string parent_key(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return footage_key(slash == 0 ? "/" : path.substr(0, slash));
}

bool within_any(const std::string& key, const std::set<std::string>& keys) {
    for (const auto& k : keys)
        if (path_is_within(key, k)) return true;
    return false;
}

}  // namespace

void schedule_folder_check(const std::string& folder, std::chrono::nanoseconds delay) {
    const std::string key = footage_key(folder);
    const auto now = checks_now();
    {
        std::lock_guard lock(g_checks_mutex);
        auto it = g_checks.find(key);
        // A change is no mere look again: it waits on no earlier relook.
        if (it != g_checks.end() && it->second.relook) {
            g_checks.erase(it);
            it = g_checks.end();
        }
        if (it == g_checks.end()) {
            if (g_checks.size() > kMaxFolderChecks) return;
            it = g_checks.emplace(key, FolderCheck{folder, now + delay, now}).first;
        }
        auto ceiling = std::min(now + delay, it->second.first_seen + std::chrono::seconds(4));
        it->second.due = std::max(it->second.due, ceiling);
    }
    wake_footage_watcher();
}

namespace {

// After a listing of `folder` that met `unsettled`: another look at it
// after a growing wait, or none once they stayed the same.
void look_again_later(const std::string& folder, const SettleFingerprint& unsettled) {
    const std::string key = footage_key(folder);
    {
        std::lock_guard lock(g_checks_mutex);
        auto looks = g_settle.find(key);
        if (looks == g_settle.end()) {
            if (!unsettled.any() || g_settle.size() >= kMaxFolderChecks) return;
            looks = g_settle.emplace(key, SettleLooks{}).first;
        }
        auto wait = next_settle_look(looks->second, unsettled);
        if (!unsettled.any()) g_settle.erase(looks);
        if (!wait || g_checks.contains(key) || g_checks.size() > kMaxFolderChecks) return;
        const auto now = checks_now();
        g_checks.emplace(key, FolderCheck{folder, now + *wait, now, true});
    }
    wake_footage_watcher();
}

}  // namespace

std::optional<Clock::time_point> next_folder_check_due() {
    std::lock_guard lock(g_checks_mutex);
    std::optional<Clock::time_point> first;
    for (const auto& [_, c] : g_checks)
        if (!first || c.due < *first) first = c.due;
    return first;
}

std::vector<std::string> take_due_folder_checks() {
    std::vector<std::string> out;
    const auto now = checks_now();
    std::lock_guard lock(g_checks_mutex);
    for (auto it = g_checks.begin(); it != g_checks.end();) {
        if (it->second.due <= now) {
            out.push_back(std::move(it->second.path));
            it = g_checks.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

bool update_changed_paths(const std::string& source, const std::string& root,
                          const std::string& folder) {
    const std::string sk = footage_key(source);
    std::set<std::string> excluded, known;
    bool mount_point = false;
    with_footage([&](FootageStore& s) {
        excluded = source_exclusion_keys(s, sk);
        mount_point = was_mount_point(sk, footage_key(folder));
        std::lock_guard lock(stamps_mutex());
        auto& stamps = dir_stamps_locked();
        if (auto it = stamps.find(sk); it != stamps.end())
            for (const auto& [k, _] : it->second.folders) known.insert(k);
    });

    std::vector<MediaFile> files;
    std::vector<std::string> new_folders;
    SettleFingerprint unsettled;  // files that may still be written
    const uint64_t now = unix_now();
    platform::WalkOptions opt;
    opt.max_depth = 0;
    opt.detail = platform::WalkDetail::size_and_time;
    opt.symlinks = platform::Symlinks::skip;
    // Only media files become items: the rest cost no stat.
    opt.file_detail = [](std::string_view name) {
        return media_kind_of_name(name) != MediaKind::none;
    };
    bool any_entry = false;
    auto listed = platform::walk_tree(folder, opt, [&](const platform::WalkEntry& e) {
        any_entry = true;
        if (e.name.empty() || e.name[0] == '$' || e.name[0] == '.' || e.name == "__MACOSX")
            return platform::Visit::next;
        const std::string key = footage_key(e.path);
        if (within_any(key, excluded)) return platform::Visit::next;
        if (e.type == platform::EntryType::directory) {
            std::string lname = to_lower(e.name);
            if (lname.ends_with(".dra") || lname == "footage_cache") return platform::Visit::next;
            if (!known.contains(key)) new_folders.emplace_back(e.path);
            return platform::Visit::next;
        }
        if (media_kind_of_name(e.name) == MediaKind::none) return platform::Visit::next;
        if (e.size == 0) {
            unsettled.add(e);  // may still be written
            return platform::Visit::next;
        }
        uint64_t mtime = e.mtime_sec > 0 ? static_cast<uint64_t>(e.mtime_sec) : 0;
        uint64_t btime = e.btime_sec > 0 ? static_cast<uint64_t>(e.btime_sec) : 0;
        if (mtime <= now && mtime + 3 >= now) unsettled.add(e);
        files.push_back({std::string(e.path), e.size, mtime, std::max(mtime, btime)});
        return platform::Visit::next;
    });
    // Listed but not looked into (no search permission): its items stay.
    if (!listed || listed->unreadable > 0) return false;
    if (!any_entry && (footage_key(folder) == sk || mount_point)) {
        // A source folder, or a drive's folder below it, that stands empty
        // may be a mount point left behind: the whole scan tells that from
        // a real clear-out.
        start_footage_scan({source});
        return true;
    }
    look_again_later(folder, unsettled);

    std::vector<ListedFolder> stamped;
    for (const auto& sub : new_folders) {
        std::vector<ListedFolder> part;
        auto found = scan_media_files(sub, excluded, kScanFileLimit, nullptr, &part);
        files.insert(files.end(), std::make_move_iterator(found.begin()),
                     std::make_move_iterator(found.end()));
        for (auto& f : part)
            if (stamped.size() < kMaxListedFolders) stamped.push_back(std::move(f));
    }

    const std::string fk = footage_key(folder);
    std::vector<FootItem> added;
    std::vector<std::string> vanished;
    bool gone = with_footage([&](FootageStore& s) {
        const std::string* text = nullptr;
        for (const auto& src : s.conf.sources)
            if (footage_key(src) == sk) {
                text = &src;
                break;
            }
        if (!text) return true;
        std::set<std::string> seen;
        for (const auto& f : files) {
            FootItem item = make_footage_item(*text, root, f.path, f.size, f.mtime);
            item.at = f.newest;
            seen.insert(item.id);
            if (s.items.contains(item.id)) continue;
            added.push_back(item);
            std::string id = item.id;
            s.items.emplace(std::move(id), std::move(item));
        }
        for (const auto& [id, item] : s.items)
            if (!seen.contains(id) && footage_key(item.source) == sk && parent_key(item.path) == fk)
                vanished.push_back(id);
        for (const auto& id : vanished) {
            s.items.erase(id);
            s.used.erase(id);
        }
        if (!added.empty() || !vanished.empty()) s.index_dirty = true;
        return false;
    });
    if (gone) return true;

    if (!stamped.empty()) {
        std::lock_guard lock(stamps_mutex());
        auto& stamps = dir_stamps_locked();
        if (auto it = stamps.find(sk); it != stamps.end()) {
            for (const auto& f : stamped) {
                if (it->second.folders.size() > kMaxStamps - 1) break;
                if (f.mtime_ns) it->second.folders[footage_key(f.path)] = {f.path, *f.mtime_ns};
            }
        }
    }
    if (!added.empty()) {
        emit_footage_items(added);
        preview_wakeup();
    }
    if (!vanished.empty()) {
        emit_footage_removed(vanished);
        start_cache_cleanup({vanished.begin(), vanished.end()});
    }
    return true;
}

void poll_dir_stamps() {
    poll_dir_stamps({});
}

void poll_dir_stamps(const std::set<std::string>& quiet) {
    std::lock_guard pass(g_pass_mutex);
    std::map<std::string, std::string> sources;
    std::set<std::string> scanning;
    with_footage([&](FootageStore& s) {
        for (const auto& src : s.conf.sources) sources[footage_key(src)] = src;
        scanning = s.scanning;
    });
    struct Copy {
        std::string key;
        std::string root;
        std::vector<std::pair<std::string, FolderStamp>> folders;
    };
    std::vector<Copy> copies;
    {
        std::lock_guard lock(stamps_mutex());
        auto& stamps = dir_stamps_locked();
        std::erase_if(stamps, [&](const auto& e) { return !sources.contains(e.first); });
        for (const auto& [key, entry] : stamps) {
            if (scanning.contains(key) || quiet.contains(key)) continue;
            copies.push_back({key, entry.root, {entry.folders.begin(), entry.folders.end()}});
        }
    }
    for (const auto& c : copies) {
        std::error_code ec;
        if (!fs::is_directory(c.root, ec)) continue;  // an unplugged disk keeps its stamps
        const std::string& text = sources[c.key];
        bool broken = false;
        std::vector<std::pair<const std::pair<std::string, FolderStamp>*, unsigned __int128>>
            changed;
        for (const auto& f : c.folders) {
            auto t = folder_mtime_ns(f.second.path);
            if (!t) {
                broken = true;
                break;
            }
            if (*t != f.second.mtime_ns) changed.emplace_back(&f, *t);
        }
        if (broken) {
            start_footage_scan({text});
            continue;
        }
        for (const auto& [f, t] : changed) {
            // The stamp moves on only once the folder was listed, so a
            // listing that failed is tried again on the next pass.
            if (!update_changed_paths(text, c.root, f->second.path)) continue;
            std::lock_guard lock(stamps_mutex());
            auto& stamps = dir_stamps_locked();
            auto it = stamps.find(c.key);
            if (it == stamps.end()) continue;
            auto st = it->second.folders.find(f->first);
            if (st != it->second.folders.end()) st->second.mtime_ns = t;
        }
    }
}

void set_folder_checks_clock_for_tests(std::chrono::steady_clock::time_point (*now)()) {
    g_checks_clock = now;
}

namespace detail {
void reset_changes_for_tests() {
    std::lock_guard lock(g_checks_mutex);
    g_checks.clear();
    g_settle.clear();
}
}  // namespace detail

}  // namespace cv::footage
