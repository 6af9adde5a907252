#include "footage/watcher.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/ascii.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "footage/changes.h"
#include "footage/internal.h"
#include "footage/media.h"
#include "footage/scan.h"
#include "footage/state.h"

namespace cv::footage {

namespace {

struct Watched {
    std::string text;
    bool live = false;
    bool logged = false;      // its failure is in the log already
    unsigned retry_pass = 0;  // the pass count at which to ask again
    // Every change below it raises a notification (a local file system and
    // no folder left unwatched): the polling pass has nothing to find there
    // while none is heard.
    bool complete = false;
};

struct FootageWatch {
    std::shared_ptr<platform::DirWatcher> watcher;
    std::map<std::string, Watched> watched;  // by path key
};

std::mutex g_watch_mutex;
std::optional<FootageWatch> g_watch;
unsigned g_pass = 0;
// The system dropped notifications: the next pass scans the sources whole.
std::atomic<bool> g_overflow{false};
// A notification came, or a watch was just made (changes before it raised
// none): the next polling pass looks at every source.
std::atomic<bool> g_heard{true};
// Folders the watcher could not watch, for the next pass to mark their
// sources as needing the polling pass.
std::mutex g_unwatched_mutex;
std::vector<std::string> g_unwatched;

std::mutex g_factory_mutex;
DirWatcherFactory g_factory;

// Set by every wake-up; cleared as a pass starts, so one that comes while a
// pass runs is not lost to the sleep after it.
std::mutex g_sleep_mutex;
bool g_woken = false;

// Never destroyed: the watcher thread still waits on it as the process
// exits, and destroying a condition variable with a waiter blocks the exit.
std::condition_variable& sleep_cv() {
    static auto* cv = new std::condition_variable;
    return *cv;
}

Result<std::shared_ptr<platform::DirWatcher>> make_watcher() {
    DirWatcherFactory f;
    {
        std::lock_guard lock(g_factory_mutex);
        f = g_factory;
    }
    if (f) return f(footage_watch_event);
    return platform::create_dir_watcher(footage_watch_event);
}

std::string absolute_text(const std::string& s) {
    std::error_code ec;
    auto p = fs::absolute(s, ec);
    return ec ? s : path_to_string(p);
}

bool is_existing_folder(const std::string& s) {
    std::error_code ec;
    return fs::is_directory(s, ec);
}

void try_watch(FootageWatch& fw, const std::string& key, Watched& w) {
    auto ok = platform::watch_tree(*fw.watcher, absolute_text(w.text));
    w.live = ok.has_value();
    set_source_watch_live(key, w.live);
    if (ok) {
        w.logged = false;
        w.complete = platform::watch_sees_all_changes(absolute_text(w.text));
        g_heard = true;
        return;
    }
    w.retry_pass = g_pass + kWatchRetryPasses;
    if (!w.logged) {
        app_log("footage: слежение за " + w.text + " не включилось: " + ok.error() +
                " — остаётся опрос");
        w.logged = true;
    }
}

void maintain_watches(const std::map<std::string, std::string>& current) {
    std::lock_guard lock(g_watch_mutex);
    if (!g_watch) {
        auto made = make_watcher();
        if (!made) {
            app_log("footage: живое слежение недоступно: " + made.error());
            return;
        }
        g_watch = FootageWatch{std::move(*made), {}};
    }
    auto& fw = *g_watch;
    for (auto it = fw.watched.begin(); it != fw.watched.end();) {
        if (current.contains(it->first)) {
            ++it;
            continue;
        }
        (void)platform::unwatch_tree(*fw.watcher, absolute_text(it->second.text));
        set_source_watch_live(it->first, false);
        it = fw.watched.erase(it);
    }
    for (const auto& [key, text] : current) {
        auto it = fw.watched.find(key);
        if (it == fw.watched.end()) {
            if (!is_existing_folder(text)) continue;  // looked at again on the next pass
            Watched w{text};
            try_watch(fw, key, w);
            fw.watched.emplace(key, std::move(w));
            continue;
        }
        Watched& w = it->second;
        // A watch whose folder went away and came back, or that failed, is
        // asked again now and then instead of being left to polling for good.
        if (w.live && !platform::watching_tree(*fw.watcher, absolute_text(w.text))) {
            w.live = false;
            set_source_watch_live(key, false);
            w.retry_pass = g_pass + kWatchRetryPasses;
        }
        if (!w.live && g_pass >= w.retry_pass && is_existing_folder(w.text)) {
            (void)platform::unwatch_tree(*fw.watcher, absolute_text(w.text));
            try_watch(fw, key, w);
        }
    }
}

// The sources the polling pass may leave alone this turn: live, complete
// watches, with nothing heard since the last turn.
std::set<std::string> quiet_sources() {
    std::vector<std::string> unwatched;
    {
        std::lock_guard lock(g_unwatched_mutex);
        unwatched.swap(g_unwatched);
    }
    const bool heard = g_heard.exchange(false);
    std::set<std::string> quiet;
    std::lock_guard lock(g_watch_mutex);
    if (!g_watch) return quiet;
    for (auto& [key, w] : g_watch->watched) {
        for (const auto& folder : unwatched)
            if (path_is_within(footage_key(folder), key)) w.complete = false;
        if (!heard && w.live && w.complete) quiet.insert(key);
    }
    return quiet;
}

void handle_due(const std::vector<std::string>& due) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::set<std::string> scanning;
    with_footage([&](FootageStore& s) {
        for (const auto& src : s.conf.sources) pairs.emplace_back(footage_key(src), src);
        scanning = s.scanning;
    });
    for (const auto& folder : due) {
        const std::string key = footage_key(folder);
        const std::pair<std::string, std::string>* owner = nullptr;
        for (const auto& p : pairs)
            if (path_is_within(key, p.first) && (!owner || p.first.size() >= owner->first.size()))
                owner = &p;
        if (!owner) continue;
        if (scanning.contains(owner->first)) {
            // The running scan may have listed this folder before the
            // change: look again once it is done.
            schedule_folder_check(folder, std::chrono::milliseconds(800));
            continue;
        }
        if (is_existing_folder(folder))
            update_changed_paths(owner->second, owner->second, folder);
        else if (is_existing_folder(owner->second))
            start_footage_scan({owner->second});
    }
}

std::map<std::string, std::string> current_sources() {
    std::map<std::string, std::string> current;
    with_footage([&](FootageStore& s) {
        for (const auto& src : s.conf.sources) current[footage_key(src)] = src;
    });
    return current;
}

// Every source has a live watch that sees all its changes, and nothing
// heard or left unwatched waits for the polling pass.
bool watches_settled(const std::map<std::string, std::string>& current) {
    if (g_heard || g_overflow) return false;
    {
        std::lock_guard lock(g_unwatched_mutex);
        if (!g_unwatched.empty()) return false;
    }
    std::lock_guard lock(g_watch_mutex);
    if (!g_watch) return false;
    for (const auto& [key, _] : current) {
        auto it = g_watch->watched.find(key);
        if (it == g_watch->watched.end() || !it->second.live || !it->second.complete) return false;
    }
    return true;
}

}  // namespace

void wake_footage_watcher() {
    {
        std::lock_guard lock(g_sleep_mutex);
        g_woken = true;
    }
    sleep_cv().notify_one();
}

std::optional<std::chrono::steady_clock::time_point> next_watcher_pass(
    std::chrono::steady_clock::time_point now) {
    if (!watches_settled(current_sources())) return now + kWatcherPassPeriod;
    return next_folder_check_due();
}

void footage_watch_event(const platform::DirChange& change) {
    if (change.type == platform::DirChange::Type::overflow) {
        g_overflow = true;
        g_heard = true;
        wake_footage_watcher();
        return;
    }
    if (change.type == platform::DirChange::Type::error) {
        // A folder left unwatched: its source is polled from now on.
        {
            std::lock_guard lock(g_unwatched_mutex);
            g_unwatched.insert(g_unwatched.end(), change.paths.begin(), change.paths.end());
        }
        g_heard = true;
        wake_footage_watcher();
        return;
    }
    if (change.kind == platform::ChangeKind::access) return;
    g_heard = true;
    wake_footage_watcher();
    for (const auto& p : change.paths) {
        fs::path path(p);
        std::string name = utf8_lossy(path_to_string(path.filename()));
        if (name.empty() || name == "." || name == "..") continue;
        if (name == ".DS_Store" || ascii_iequals(name, "thumbs.db") ||
            ascii_iequals(name, "desktop.ini"))
            continue;
        bool cache = false;
        for (const auto& part : path)
            if (ascii_iequals(utf8_lossy(path_to_string(part)), "footage_cache")) cache = true;
        if (cache) continue;
        if (!path.has_parent_path() || path.parent_path() == path) continue;
        schedule_folder_check(path_to_string(path.parent_path()), std::chrono::milliseconds(800));
    }
}

void footage_watcher_pass() {
    auto current = current_sources();
    maintain_watches(current);
    if (g_overflow.exchange(false))
        start_footage_scan(with_footage([](FootageStore& s) { return s.conf.sources; }));
    auto due = take_due_folder_checks();
    if (!due.empty()) handle_due(due);
    if (++g_pass % 4 == 0) poll_dir_stamps(quiet_sources());
}

void set_dir_watcher_factory_for_tests(DirWatcherFactory factory) {
    std::lock_guard lock(g_factory_mutex);
    g_factory = std::move(factory);
}

void renew_source_watches(const std::set<std::string>& keys) {
    {
        std::lock_guard lock(g_watch_mutex);
        if (g_watch) {
            auto& fw = *g_watch;
            for (const auto& key : keys) {
                auto it = fw.watched.find(key);
                if (it == fw.watched.end()) continue;
                Watched& w = it->second;
                (void)platform::unwatch_tree(*fw.watcher, absolute_text(w.text));
                if (is_existing_folder(w.text)) {
                    try_watch(fw, key, w);
                } else {
                    w.live = false;
                    set_source_watch_live(key, false);
                }
            }
        }
    }
    wake_footage_watcher();
}

namespace detail {

void footage_watcher() {
    for (;;) {
        {
            std::lock_guard lock(g_sleep_mutex);
            g_woken = false;
        }
        footage_watcher_pass();
        const auto now = std::chrono::steady_clock::now();
        if (!watches_settled(current_sources())) {
            // Working: notifications don't shorten the period, or a burst of
            // them would bring the polling pass round sooner.
            std::this_thread::sleep_until(now + kWatcherPassPeriod);
            continue;
        }
        const auto due = next_folder_check_due();
        std::unique_lock lock(g_sleep_mutex);
        if (due)
            sleep_cv().wait_until(lock, *due, [] { return g_woken; });
        else
            sleep_cv().wait(lock, [] { return g_woken; });
    }
}

void reset_watcher_for_tests() {
    {
        std::lock_guard lock(g_unwatched_mutex);
        g_unwatched.clear();
    }
    std::lock_guard lock(g_watch_mutex);
    g_watch.reset();
    g_pass = 0;
    g_overflow = false;
    g_heard = true;
    std::lock_guard sleep(g_sleep_mutex);
    g_woken = false;
}

}  // namespace detail

}  // namespace cv::footage
