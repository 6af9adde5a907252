#include "footage/scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>
#include <utility>

#include "core/folders.h"
#include "core/log.h"
#include "footage/cache_files.h"
#include "footage/internal.h"
#include "footage/media.h"
#include "footage/preview_hooks.h"
#include "footage/snapshot.h"
#include "footage/state.h"
#include "footage/watcher.h"
#include "platform/parallel.h"
#include "platform/presence.h"

namespace cv::footage {

namespace {

// A first read of a source this large makes its store nodes ahead, in
// pieces of this many on several threads.
constexpr size_t kNodesApartFrom = 4096;
constexpr size_t kNodesPerPiece = 2048;

std::mutex g_queue_mutex;
std::deque<std::string> g_queue;
std::atomic<bool> g_scan_running{false};
// Items a scan added, changed or found again, for the previews to look at
// once the queue is empty.
std::atomic<bool> g_previews_wanted{false};

std::mutex g_stamps_mutex;
std::map<std::string, SourceStamps> g_stamps;

std::mutex g_gate_mutex;
std::function<void(const std::string&)> g_gate;

std::mutex g_live_mutex;
std::set<std::string> g_live;

std::mutex g_device_mutex;
std::function<std::optional<uint64_t>(const std::string&)> g_device_probe;

// A scanned item, where it is kept (the scan's list or a store node made
// for it) and its place in the walk.
struct Made {
    uint64_t number;  // its id as a number
    FootItem* item;
    size_t at;
};
using ItemNode = std::map<std::string, FootItem>::node_type;

// A source's drive points now (platform/presence.h): the mount points
// strictly below it, and the one it lies on.
struct DrivesNow {
    std::set<std::string> below;
    std::set<std::string> holding;
};
DrivesNow drives_now(const std::string& source_key) {
    DrivesNow out;
    for (auto& p : platform::drive_points(source_key)) {
        std::string k = footage_key(p);
        if (k != source_key && path_is_within(k, source_key))
            out.below.insert(std::move(k));
        else
            out.holding.insert(std::move(k));
    }
    return out;
}

// The remembered drive points strictly below a source.
std::set<std::string> known_below(const std::string& source_key) {
    std::set<std::string> out;
    for (auto& p : platform::remembered_points(source_key))
        if (p != source_key && path_is_within(p, source_key)) out.insert(std::move(p));
    return out;
}

// The folders of `known` (mount points when the source was last read) that
// are no mount point now and where this read found nothing though the store
// has items: unplugged drives. The caller holds the footage lock.
std::set<std::string> unplugged_mounts(const FootageStore& s, const std::string& key,
                                       const std::set<std::string>& known,
                                       const std::set<std::string>& mounted,
                                       const std::vector<Made>& made) {
    std::set<std::string> out;
    for (const auto& m : known) {
        if (mounted.contains(m)) continue;
        auto below = [&](const FootItem& item) { return path_is_within(item.path, m); };
        if (std::ranges::any_of(made, [&](const Made& m) { return below(*m.item); })) continue;
        for (const auto& [_, item] : s.items)
            if (footage_key(item.source) == key && below(item)) {
                out.insert(m);
                break;
            }
    }
    return out;
}

std::optional<uint64_t> source_device(const std::string& folder) {
    {
        std::lock_guard lock(g_device_mutex);
        if (g_device_probe) return g_device_probe(folder);
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_dev);
}

// A source whose items stay as they are: its folder is not there or can't
// be listed, or it stands empty where it had items and this run has not
// read it on this device (an unplugged drive leaves its mount point behind
// as an empty folder of another device), or it is on another device with
// none of its files. Emptied on the device it was read on, it is empty
// indeed. The caller holds the footage lock.
bool source_offline(const FootageStore& s, const std::string& key, bool is_folder, bool root_listed,
                    std::optional<uint64_t> dev, const std::vector<Made>& made,
                    const std::set<std::string>& away_below) {
    // Items on a drive below the source that is away count for that drive
    // (unplugged_mounts), not for the source's own folder.
    size_t had = 0, on_away = 0;
    for (const auto& [_, item] : s.items)
        if (footage_key(item.source) == key) {
            ++had;
            if (std::ranges::any_of(
                    away_below, [&](const std::string& m) { return path_is_within(item.path, m); }))
                ++on_away;
        }
    if (is_folder && root_listed && had > 0 && had == on_away) return false;
    if (!is_folder || !root_listed) return is_folder || had > 0;
    if (had == 0) return false;
    auto was = s.source_dev.find(key);
    const bool same_device = dev && was != s.source_dev.end() && was->second == *dev;
    if (made.empty()) return !same_device;
    if (!dev || was == s.source_dev.end() || same_device) return false;
    for (const Made& m : made)
        if (s.items.contains(m.item->id)) return false;
    return true;
}

// A 16-digit lower-case hexadecimal id as the number it spells; such ids
// are in the same order as their numbers. None for any other text.
std::optional<uint64_t> id_number(std::string_view id) {
    if (id.size() != 16) return std::nullopt;
    uint64_t n = 0;
    for (char c : id) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else
            return std::nullopt;
        n = n << 4 | d;
    }
    return n;
}

bool below_unreadable(const std::string& path, const std::set<std::string>& unreadable) {
    for (const auto& folder : unreadable)
        if (path_is_within(path, footage_key(folder))) return true;
    return false;
}

void report_scan_progress(const std::string& key, size_t found) {
    with_footage([&](FootageStore& s) { s.scan_found[key] = found; });
    publish_footage_state();
}

void record_stamps(const std::string& key, const std::string& root,
                   std::vector<ListedFolder>& listed) {
    bool live = source_watch_live(key);
    std::lock_guard lock(g_stamps_mutex);
    size_t others = 0;
    for (const auto& [k, e] : g_stamps) {
        if (k == key) continue;
        // A source that only the polling pass follows competes only with
        // the others of its kind.
        if (!live && source_watch_live(k)) continue;
        others += e.folders.size();
    }
    // At least the source folder itself, so no source is left with neither
    // a watch nor a stamp.
    size_t budget = std::max<size_t>(1, others >= kMaxStamps ? 0 : kMaxStamps - others);
    SourceStamps entry{root, {}};
    for (size_t i = 0; i < listed.size() && i < budget; ++i) {
        if (!listed[i].mtime_ns) continue;
        entry.folders[footage_key(listed[i].path)] = {listed[i].path, *listed[i].mtime_ns};
    }
    g_stamps[key] = std::move(entry);
}

void scan_footage_source(const std::string& text) {
    {
        std::function<void(const std::string&)> gate;
        {
            std::lock_guard lock(g_gate_mutex);
            gate = g_gate;
        }
        if (gate) gate(text);
    }
    const std::string key = footage_key(text);
    std::error_code ec;
    const bool is_folder = fs::is_directory(text, ec);
    const std::optional<uint64_t> dev = is_folder ? source_device(text) : std::nullopt;
    // Read before the walk: a drive mounted now is read by it.
    const DrivesNow drives = is_folder ? drives_now(key) : DrivesNow{};
    const std::set<std::string>& mounted = drives.below;
    const std::set<std::string> known = known_below(key);
    // The drive the source lies on, remembered from an earlier read (this
    // run's or the last), is away: what stands there now is no clear-out.
    const bool drive_away = platform::drive_away(key);
    std::set<std::string> away_below;
    for (const auto& m : known)
        if (!mounted.contains(m)) away_below.insert(m);
    auto [excluded, cache_dir] = with_footage(
        [&](FootageStore& s) { return std::pair(source_exclusion_keys(s, key), s.cache_dir); });
    // Items are made on the walk, before the footage lock is taken: for a
    // large source this is most of the scan's time.
    ScannedItems made;
    WalkOutcome outcome;
    std::set<std::string> posters;
    if (is_folder) {
        std::vector<ListedFolder> listed;
        made = scan_media_items(
            text, text, excluded, kScanFileLimit, [&](size_t n) { report_scan_progress(key, n); },
            &listed, &outcome);
        if (outcome.root_listed) record_stamps(key, text, listed);
        posters = poster_keys(cache_dir);
    }
    for (auto& item : made)
        if (posters.contains(item.id))
            item.poster = path_to_string(poster_path(cache_dir, item.id));
    // The store keeps its items by id: with the scan's in id order too, one
    // pass in step merges them, and the sort is done before the lock.
    // Ids are 16 hexadecimal digits: sorted as the numbers they spell (the
    // same order as their texts), without a look at 100,000 texts apart.
    std::vector<Made> by_id;
    by_id.reserve(made.size());
    bool numbered = true;
    for (auto& item : made) {
        const auto number = id_number(item.id);
        numbered = numbered && number;
        by_id.push_back({number.value_or(0), &item, by_id.size()});
    }
    if (numbered)
        std::sort(by_id.begin(), by_id.end(),
                  [](const Made& a, const Made& b) { return a.number < b.number; });
    else
        std::sort(by_id.begin(), by_id.end(),
                  [](const Made& a, const Made& b) { return a.item->id < b.item->id; });

    // A source read for the first time (none of its items in the store)
    // brings every item in: their store nodes are made here, on several
    // threads, so under the lock they are only linked in. A node left over
    // (its item was there) is freed after the lock.
    std::vector<ItemNode> nodes;
    const bool first_read = by_id.size() >= kNodesApartFrom && with_footage([&](FootageStore& s) {
                                return !s.source_dev.contains(key);
                            });
    if (first_read) {
        nodes.resize(by_id.size());
        platform::in_pieces(
            by_id.size(), kNodesPerPiece, kNodesApartFrom, [&](size_t from, size_t to) {
                std::map<std::string, FootItem> maker;
                for (size_t k = from; k < to; ++k) {
                    FootItem& item = *by_id[k].item;
                    std::string id = item.id;
                    nodes[k] = maker.extract(maker.emplace(std::move(id), std::move(item)).first);
                    by_id[k].item = &nodes[k].mapped();
                }
            });
    }

    std::vector<Json> told;  // "footage-items" of what changed
    bool any_changed = false;
    std::vector<std::string> removed;
    std::set<std::string> redrawn;  // changed files: their previews go and are made again
    bool gone = false;
    bool retried = false;
    std::set<std::string> remember;  // the drive points of this read
    bool remember_drives = false;
    with_footage([&](FootageStore& s) {
        s.scanning.erase(key);
        s.scan_found.erase(key);
        const std::string* stored = nullptr;
        for (const auto& src : s.conf.sources)
            if (footage_key(src) == key) {
                stored = &src;
                break;
            }
        if (!stored) {
            gone = true;
            return;
        }
        if (drive_away ||
            source_offline(s, key, is_folder, outcome.root_listed, dev, by_id, away_below)) {
            // Can't read is not empty: the items and their previews wait
            // for the drive (or the permission) to come back.
            s.offline.insert(key);
            return;
        }
        s.offline.erase(key);
        if (dev) s.source_dev[key] = *dev;
        // A drive that was mounted below the source when it was read and
        // is gone or empty now is unplugged, like a source's own drive.
        std::set<std::string> unplugged = unplugged_mounts(s, key, known, mounted, by_id);
        remember = drives.holding;
        remember.insert(mounted.begin(), mounted.end());
        remember.insert(unplugged.begin(), unplugged.end());
        remember_drives = true;
        if (unplugged.empty())
            s.offline_dirs.erase(key);
        else
            s.offline_dirs[key] = unplugged;
        // Whether a stored item is this source's; its few source texts
        // repeat, so each is keyed once.
        std::optional<std::string> last_text;
        bool last_ours = false;
        auto ours = [&](const FootItem& item) {
            if (!last_text || item.source != *last_text) {
                last_text = item.source;
                last_ours = footage_key(item.source) == key;
            }
            return last_ours;
        };
        // A stored item the scan did not find: it leaves unless its folder
        // could not be read.
        auto not_found = [&](std::map<std::string, FootItem>::iterator at) {
            if (!ours(at->second) || below_unreadable(at->second.path, outcome.unreadable) ||
                below_unreadable(at->second.path, unplugged))
                return std::next(at);
            removed.push_back(at->first);
            s.used.erase(at->first);
            return s.items.erase(at);
        };
        std::vector<std::pair<size_t, const FootItem*>> touched;  // walk order, stored item
        auto it = s.items.begin();
        const std::string* previous = nullptr;  // the last id merged, as stored
        for (size_t k = 0; k < by_id.size(); ++k) {
            const Made& m = by_id[k];
            FootItem& item = *m.item;
            if (previous && *previous == item.id) continue;  // one file, one item
            if (item.source != *stored) item.source = *stored;
            while (it != s.items.end() && it->first < item.id) it = not_found(it);
            if (it == s.items.end() || it->first != item.id) {
                auto added = nodes.empty()
                                 ? s.items.emplace_hint(it, std::string(item.id), std::move(item))
                                 : s.items.insert(it, std::move(nodes[k]));
                previous = &added->first;
                touched.emplace_back(m.at, &added->second);
                continue;
            }
            previous = &it->first;
            FootItem& old = it->second;
            ++it;
            if (renew_changed_item(s, old, item)) {
                redrawn.insert(old.id);
                touched.emplace_back(m.at, &old);
                continue;
            }
            // Its file is here again: previews that failed for its absence
            // are tried anew.
            const bool back = old.err == kFileAbsentErr || old.err == kDriveAwayErr;
            if (back) {
                old.err.clear();
                for (auto kind :
                     {PreviewKind::basic, PreviewKind::scrub, PreviewKind::view, PreviewKind::loop})
                    s.failed_jobs.erase({old.id, kind});
                s.front_tried.erase(old.id);
                retried = true;
            }
            if (!back && old.source == item.source && old.dir == item.dir &&
                old.path == item.path && old.at == item.at &&
                (!old.poster.empty() || item.poster.empty()))
                continue;
            old.source = item.source;
            old.path = item.path;
            old.name = item.name;
            old.dir = item.dir;
            old.at = item.at;
            if (old.poster.empty()) old.poster = item.poster;
            touched.emplace_back(m.at, &old);
        }
        while (it != s.items.end()) it = not_found(it);
        // Told in the walk's order, as found.
        std::sort(touched.begin(), touched.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        // Written from the stored items while they are at hand: no copy of
        // each changed item to send after the lock.
        std::vector<const FootItem*> in_order;
        in_order.reserve(touched.size());
        for (const auto& [_, stored_item] : touched) in_order.push_back(stored_item);
        told = footage_items_payloads(in_order);
        any_changed = !touched.empty();
        if (any_changed || !removed.empty()) s.index_dirty = true;
    });
    // Kept on disk: a drive unplugged while the program is closed is known
    // at the next start.
    if (remember_drives) platform::remember_points(key, std::move(remember));
    if (!gone) {
        // Before the previews may start on them again.
        if (!redrawn.empty()) delete_removed_previews(redrawn);
        emit_footage_payloads(told);
        // The previews start once every queued scan is over.
        if (any_changed || retried) g_previews_wanted = true;
        if (!removed.empty()) {
            emit_footage_removed(removed);
            start_cache_cleanup({removed.begin(), removed.end()});
        }
    }
    publish_footage_state();
}

// A scan that threw ends alone: its source keeps what it had and no longer
// shows as scanning; the queue goes on.
void scan_failed(const std::string& text, std::string_view why) {
    app_logf("footage: scan of {} failed: {}", text, why);
    const std::string key = footage_key(text);
    with_footage([&](FootageStore& s) {
        s.scanning.erase(key);
        s.scan_found.erase(key);
    });
    publish_footage_state();
}

void footage_scan_thread() {
    for (;;) {
        std::optional<std::string> next;
        {
            std::lock_guard lock(g_queue_mutex);
            if (!g_queue.empty()) {
                next = std::move(g_queue.front());
                g_queue.pop_front();
            }
        }
        if (next) {
            try {
                scan_footage_source(*next);
            } catch (const std::exception& e) {
                scan_failed(*next, e.what());
            } catch (...) {
                scan_failed(*next, "unknown error");
            }
            continue;
        }
        // The scans have settled: the previews' engine and its children no
        // longer compete with a walk the user waits for. A pass that held
        // back for them goes on.
        const bool held = with_footage(
            [](FootageStore& s) { return std::exchange(s.previews_held_for_scan, false); });
        if (g_previews_wanted.exchange(false) || held) preview_wakeup();
        g_scan_running = false;
        {
            std::lock_guard lock(g_queue_mutex);
            if (g_queue.empty()) return;
        }
        // A request came in while this thread was finishing: go on unless a
        // new thread has taken over.
        if (g_scan_running.exchange(true)) return;
    }
}

}  // namespace

std::mutex& stamps_mutex() {
    return g_stamps_mutex;
}
std::map<std::string, SourceStamps>& dir_stamps_locked() {
    return g_stamps;
}

std::set<std::string> source_exclusion_keys(const FootageStore& store,
                                            const std::string& source_key) {
    std::set<std::string> out;
    if (auto it = store.conf.exclude.find(source_key); it != store.conf.exclude.end())
        for (const auto& e : it->second) out.insert(footage_key(e));
    return out;
}

bool renew_changed_item(FootageStore& s, FootItem& stored, FootItem& made) {
    if (stored.size == made.size && stored.mtime == made.mtime) return false;
    for (auto kind : {PreviewKind::basic, PreviewKind::scrub, PreviewKind::view, PreviewKind::loop})
        s.failed_jobs.erase({stored.id, kind});
    s.front_tried.erase(stored.id);
    std::string inbox = std::move(stored.inbox);
    stored = std::move(made);
    if (stored.inbox.empty()) stored.inbox = std::move(inbox);
    stored.poster.clear();  // a cached one shows the file as it was
    return true;
}

void start_cache_cleanup(std::set<std::string> ids) {
    if (ids.empty()) return;
    std::thread([ids = std::move(ids)] {
        install_thread_signal_stack();
        delete_removed_previews(ids);
    }).detach();
}

void start_footage_scan(const std::vector<std::string>& sources) {
    if (sources.empty()) return;
    {
        std::lock_guard qlock(g_queue_mutex);
        with_footage([&](FootageStore& s) {
            for (const auto& text : sources) {
                std::string key = footage_key(text);
                bool waiting = false;
                for (const auto& q : g_queue)
                    if (footage_key(q) == key) {
                        waiting = true;
                        break;
                    }
                if (!waiting) g_queue.push_back(text);
                s.scanning.insert(std::move(key));
            }
        });
    }
    publish_footage_state();
    if (!g_scan_running.exchange(true)) {
        std::thread([] {
            install_thread_signal_stack();
            footage_scan_thread();
        }).detach();
    }
}

void drop_queued_scans(const std::string& source_key) {
    std::lock_guard lock(g_queue_mutex);
    std::erase_if(g_queue, [&](const std::string& q) { return footage_key(q) == source_key; });
}

void set_source_watch_live(const std::string& source_key, bool live) {
    std::lock_guard lock(g_live_mutex);
    if (live)
        g_live.insert(source_key);
    else
        g_live.erase(source_key);
}

bool source_watch_live(const std::string& source_key) {
    std::lock_guard lock(g_live_mutex);
    return g_live.contains(source_key);
}

void set_device_probe_for_tests(std::function<std::optional<uint64_t>(const std::string&)> probe) {
    std::lock_guard lock(g_device_mutex);
    g_device_probe = std::move(probe);
}

void listen_for_drives() {
    static std::mutex mu;
    static std::shared_ptr<void> listening;
    std::lock_guard lock(mu);
    if (!listening) listening = platform::listen_for_mounts(footage_drives_changed);
}

void footage_drives_changed(const platform::MountChange& change) {
    std::vector<std::string> texts;
    std::set<std::string> keys;
    with_footage([&](FootageStore& s) {
        for (const auto& src : s.conf.sources) {
            const std::string key = footage_key(src);
            bool touched = s.offline.contains(key) || s.offline_dirs.contains(key);
            for (const auto* points : {&change.added, &change.removed})
                for (const auto& p : *points) {
                    if (touched) break;
                    const std::string k = footage_key(p);
                    touched = k != "/" && (path_is_within(k, key) || path_is_within(key, k));
                }
            if (!touched) continue;
            texts.push_back(src);
            keys.insert(key);
        }
    });
    if (texts.empty()) return;
    // A drive mounted over a watched folder hides it: the watch is made
    // anew on what is there now.
    renew_source_watches(keys);
    start_footage_scan(texts);
}

bool was_mount_point(const std::string& source_key, const std::string& folder_key) {
    return platform::remembered_points(source_key).contains(folder_key);
}

void set_mount_probe_for_tests(std::function<std::vector<std::string>()> probe) {
    if (!probe) {
        platform::set_mount_table_for_tests(nullptr);
        return;
    }
    platform::set_mount_table_for_tests([probe = std::move(probe)] {
        std::vector<platform::MountEntry> out;
        for (auto& p : probe()) out.push_back({std::move(p), 0});
        return out;
    });
}

void set_scan_gate_for_tests(std::function<void(const std::string&)> gate) {
    std::lock_guard lock(g_gate_mutex);
    g_gate = std::move(gate);
}

bool wait_footage_scans_idle(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        bool idle;
        {
            std::lock_guard lock(g_queue_mutex);
            idle = g_queue.empty() && !g_scan_running;
        }
        if (idle) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

namespace detail {
void reset_scan_for_tests() {
    wait_footage_scans_idle();
    {
        std::lock_guard lock(g_queue_mutex);
        g_queue.clear();
    }
    {
        std::lock_guard lock(g_stamps_mutex);
        g_stamps.clear();
    }
    std::lock_guard lock(g_live_mutex);
    g_live.clear();
}
}  // namespace detail

}  // namespace cv::footage
