#include "linkdl/state.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/clock.h"
#include "core/events.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "linkdl/child.h"
#include "linkdl/cookies.h"
#include "linkdl/download.h"
#include "linkdl/tools.h"
#include "modules/helper.h"

namespace cv::linkdl {

namespace {

struct State {
    std::mutex mu;
    std::condition_variable wake;  // the queue gained an id
    bool built = false;
    bool building = false;
    std::condition_variable built_cv;
    fs::path path;
    std::string dir;
    std::vector<LdItem> items;
    std::deque<std::string> queue;
    uint64_t upd = 0;
    bool worker_held = false;
    std::shared_future<void> upkeep;  // the one-pass upkeep of this build
};

State& state() {
    // Never destroyed: the download worker waits on it until the process ends.
    static State* s = new State;
    return *s;
}

std::mutex& save_mutex() {
    static std::mutex m;
    return m;
}

struct EmitTimes {
    std::mutex mu;
    std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> at;
    std::function<std::chrono::steady_clock::time_point()> now;
};

EmitTimes& emit_times() {
    // Never destroyed: threads still running at exit use it.
    static EmitTimes& e = *new EmitTimes;
    return e;
}

std::chrono::steady_clock::time_point steady_now() {
    auto& e = emit_times();
    std::function<std::chrono::steady_clock::time_point()> now;
    {
        std::lock_guard lock(e.mu);
        now = e.now;
    }
    return now ? now() : std::chrono::steady_clock::now();
}

struct CancelSet {
    std::mutex mu;
    std::set<std::string, std::less<>> ids;
};

CancelSet& cancel_set() {
    // Never destroyed: threads still running at exit use it.
    static CancelSet& c = *new CancelSet;
    return c;
}

struct FolderSlot {
    std::mutex mu;
    fs::path dir;
};

FolderSlot& folder_slot() {
    // Never destroyed: threads still running at exit use it.
    static FolderSlot& f = *new FolderSlot;
    return f;
}

void set_slot(const fs::path& dir) {
    auto& f = folder_slot();
    std::lock_guard lock(f.mu);
    f.dir = dir;
}

// Drops the oldest finished items while the list is past the cap;
// unfinished ones are never dropped.
void cap_history(std::vector<LdItem>& items) {
    while (items.size() > kHistoryCap) {
        auto it = std::find_if(items.rbegin(), items.rend(),
                               [](const LdItem& i) { return is_finished_state(i.state); });
        if (it == items.rend()) return;
        items.erase(std::next(it).base());
    }
}

void build_state(State& s) {
    // A killed run's cookies stay on the disk no longer than until the next start.
    remove_lent_cookie_files();
    fs::path path = link_history_path();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    LinkHistory history;
    if (fs::exists(path, ec)) {
        auto bytes = read_file(path);
        auto read = bytes ? read_link_history(*bytes) : Result<HistoryRead>(fail(bytes.error()));
        if (read) {
            history = std::move(read->history);
            // The skipped items live on in the copy kept aside.
            if (read->skipped > 0) {
                app_logf("linkdl: в истории загрузок {} записей не прочитались", read->skipped);
                keep_aside_unreadable(path);
            }
        } else {
            keep_aside_unreadable(path);
        }
    }
    for (auto& item : history.items) {
        if (is_finished_state(item.state)) continue;
        item.state = "error";
        item.err = "interrupted";
        item.err_text = std::string(kInterruptedText);
        item.stage.clear();
        item.speed = item.eta = 0;
    }
    if (history.items.size() > kHistoryCap) history.items.resize(kHistoryCap);
    if (history.dir.empty()) history.dir = path_to_string(exports_root() / "Скачанное");
    set_slot(fs::path(history.dir));

    std::lock_guard lock(s.mu);
    s.path = path;
    s.dir = std::move(history.dir);
    s.items = std::move(history.items);
    s.queue.clear();
    s.upd = history.upd;
}

}  // namespace

fs::path linkdl_dir() {
    if (auto root = studio_data_dir()) return *root / "linkdl";
    return fs::temp_directory_path() / "Corvanta" / "linkdl";
}

fs::path link_history_path() {
    if (auto app = app_data_dir()) return *app / "linkdl.json";
    return fs::temp_directory_path() / "corvanta_studio" / "linkdl.json";
}

fs::path link_cache_file(std::string_view key) {
    return linkdl_dir() / "cache" / (std::string(key) + ".json");
}

void link_downloader_state() {
    auto& s = state();
    {
        std::unique_lock lock(s.mu);
        if (s.built) return;
        if (s.building) {
            s.built_cv.wait(lock, [&] { return s.built; });
            return;
        }
        s.building = true;
    }
    build_state(s);
    {
        std::lock_guard lock(s.mu);
        s.built = true;
        s.building = false;
    }
    s.built_cv.notify_all();
    save_link_history();
    init_tools_status(link_tools_ready());
    modules::set_helper_engine_stopper(modules::HelperEngine::link_downloader,
                                       &stop_link_engine_for_replacement);
    std::promise<void> done;
    {
        std::lock_guard lock(s.mu);
        s.upkeep = done.get_future().share();
    }
    std::thread([done = std::move(done)]() mutable {
        install_thread_signal_stack();
        link_upkeep();
        done.set_value();
    }).detach();
    static std::once_flag worker;
    std::call_once(worker, start_link_download_worker);
}

bool link_state_built() {
    auto& s = state();
    std::lock_guard lock(s.mu);
    return s.built;
}

std::optional<LdItem> find_link_item(std::string_view id) {
    auto& s = state();
    std::lock_guard lock(s.mu);
    for (const auto& item : s.items)
        if (item.id == id) return item;
    return std::nullopt;
}

LdItem upsert_link_item(const LdItem& item, bool insert) {
    auto& s = state();
    // Told before the worker can take it: its own events for the item
    // ("download", ...) must never arrive ahead of this "queued".
    emit_link_item(item);
    {
        std::lock_guard lock(s.mu);
        if (insert) {
            std::erase_if(s.items, [&](const LdItem& i) { return i.id == item.id; });
            s.items.insert(s.items.begin(), item);
            cap_history(s.items);
        }
        s.queue.push_back(item.id);
    }
    s.wake.notify_all();
    save_link_history();
    return item;
}

std::optional<LdItem> update_link_item(std::string_view id,
                                       const std::function<void(LdItem&)>& change, Publish how) {
    auto& s = state();
    LdItem copy;
    bool moved = false;
    {
        std::lock_guard lock(s.mu);
        auto it = std::find_if(s.items.begin(), s.items.end(),
                               [&](const LdItem& i) { return i.id == id; });
        if (it == s.items.end()) return std::nullopt;
        std::string state_before = it->state, stage_before = it->stage;
        change(*it);
        moved = it->state != state_before || it->stage != stage_before;
        copy = *it;
    }
    const auto now = steady_now();
    {
        auto& e = emit_times();
        std::lock_guard lock(e.mu);
        auto it = e.at.find(id);
        bool send = how == Publish::final || moved || it == e.at.end() ||
                    now - it->second >= std::chrono::milliseconds(200);
        if (!send) return copy;
        e.at.insert_or_assign(std::string(id), now);
        if (e.at.size() > 50)
            std::erase_if(
                e.at, [&](const auto& kv) { return now - kv.second >= std::chrono::seconds(5); });
    }
    emit_link_item(copy);
    if (how == Publish::final || moved) save_link_history();
    return copy;
}

void save_link_history() {
    auto& s = state();
    std::lock_guard order(save_mutex());
    LinkHistory snapshot;
    fs::path path;
    {
        std::lock_guard lock(s.mu);
        if (!s.built) return;
        path = s.path;
        snapshot.dir = s.dir;
        snapshot.upd = s.upd;
        snapshot.items = s.items;
    }
    (void)write_file_atomic(path, write_link_history(snapshot));
}

void stamp_ytdlp_check() {
    auto& s = state();
    {
        std::lock_guard lock(s.mu);
        if (!s.built) return;
        s.upd = unix_seconds();
    }
    save_link_history();
}

uint64_t link_upd() {
    auto& s = state();
    std::lock_guard lock(s.mu);
    return s.upd;
}

void emit_link_item(const LdItem& item) {
    if (!link_state_built()) return;
    emit_event("linkdl-item", link_item_to_json(item));
}

std::string link_download_dir() {
    auto& s = state();
    std::lock_guard lock(s.mu);
    return s.dir;
}

void set_link_download_dir(const std::string& dir) {
    {
        auto& s = state();
        std::lock_guard lock(s.mu);
        s.dir = dir;
    }
    set_slot(fs::path(dir));
    save_link_history();
}

fs::path link_folder_slot() {
    auto& f = folder_slot();
    std::lock_guard lock(f.mu);
    return f.dir;
}

std::vector<LdItem> link_items() {
    auto& s = state();
    std::lock_guard lock(s.mu);
    return s.items;
}

std::optional<std::string> next_link_job(std::chrono::milliseconds wait) {
    auto& s = state();
    std::unique_lock lock(s.mu);
    if (!s.wake.wait_for(lock, wait, [&] { return !s.queue.empty(); })) return std::nullopt;
    std::string id = std::move(s.queue.front());
    s.queue.pop_front();
    return id;
}

std::optional<std::string> wait_link_job() {
    auto& s = state();
    std::unique_lock lock(s.mu);
    s.wake.wait(lock, [&] { return !s.queue.empty() && !s.worker_held; });
    std::string id = std::move(s.queue.front());
    s.queue.pop_front();
    return id;
}

void hold_link_worker_for_tests(bool hold) {
    auto& s = state();
    {
        std::lock_guard lock(s.mu);
        s.worker_held = hold;
    }
    s.wake.notify_all();
}

std::chrono::steady_clock::time_point link_steady_now() {
    return steady_now();
}

bool dequeue_link_job(std::string_view id) {
    auto& s = state();
    std::lock_guard lock(s.mu);
    return std::erase(s.queue, id) > 0;
}

void replace_link_item(const LdItem& item) {
    auto& s = state();
    std::lock_guard lock(s.mu);
    for (auto& i : s.items)
        if (i.id == item.id) {
            i = item;
            return;
        }
}

void drop_link_item(std::string_view id) {
    auto& s = state();
    std::lock_guard lock(s.mu);
    std::erase_if(s.items, [&](const LdItem& i) { return i.id == id; });
}

std::vector<std::string> drop_finished_link_items() {
    auto& s = state();
    std::vector<std::string> ids;
    std::lock_guard lock(s.mu);
    for (const auto& i : s.items)
        if (is_finished_state(i.state)) ids.push_back(i.id);
    std::erase_if(s.items, [](const LdItem& i) { return is_finished_state(i.state); });
    return ids;
}

bool track_running_link_job(std::string_view id, bool on) {
    auto& c = cancel_set();
    std::lock_guard lock(c.mu);
    auto it = c.ids.find(id);
    bool was = it != c.ids.end();
    if (on && !was) c.ids.emplace(id);
    if (!on && was) c.ids.erase(it);
    return was;
}

bool is_link_canceled(std::string_view id) {
    auto& c = cancel_set();
    std::lock_guard lock(c.mu);
    return c.ids.contains(id);
}

void set_link_steady_clock(std::function<std::chrono::steady_clock::time_point()> now) {
    auto& e = emit_times();
    std::lock_guard lock(e.mu);
    e.now = std::move(now);
}

void wait_link_upkeep_for_tests() {
    std::shared_future<void> upkeep;
    {
        auto& s = state();
        std::lock_guard lock(s.mu);
        upkeep = s.upkeep;
    }
    if (upkeep.valid()) upkeep.wait();
}

void reset_link_state_for_tests() {
    wait_link_upkeep_for_tests();
    {
        auto& s = state();
        std::lock_guard lock(s.mu);
        s.built = false;
        s.building = false;
        s.items.clear();
        s.queue.clear();
        s.dir.clear();
        s.upd = 0;
    }
    {
        auto& e = emit_times();
        std::lock_guard lock(e.mu);
        e.at.clear();
    }
    {
        auto& c = cancel_set();
        std::lock_guard lock(c.mu);
        c.ids.clear();
    }
    set_slot({});
    reset_tools_for_tests();
}

}  // namespace cv::linkdl
