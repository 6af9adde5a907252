#include "footage/state.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

#include "core/clock.h"
#include "core/drive_memory.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/json_writer.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/text.h"
#include "footage/cache_files.h"
#include "footage/inbox_hooks.h"
#include "footage/internal.h"
#include "footage/media.h"
#include "footage/migrate.h"
#include "footage/preview_hooks.h"
#include "footage/scan.h"
#include "footage/snapshot.h"
#include "footage/watcher.h"
#include "platform/known_folders.h"
#include "platform/walk.h"

namespace cv::footage {

namespace {

std::mutex g_mutex;
std::unique_ptr<FootageStore> g_store;
// The index writer sleeps on it until the index has something to write.
// Never destroyed: the writer still waits on it as the process exits, and
// destroying a condition variable with a waiter blocks the exit.
std::condition_variable& index_dirty_cv() {
    static auto* cv = new std::condition_variable;
    return *cv;
}
std::atomic<bool> g_events_ready{false};

// An index found unreadable at the build: kept aside before the first write
// replaces it, so a parse error never costs the user's index. A damaged
// footage.json was kept aside at the build. Either keeps every cached
// preview at start-up: neither says which are still wanted. Ids that moved
// at the build, for the start-up worker to rename their previews. Guarded
// by the footage lock.
bool g_conf_damaged = false;
bool g_index_unreadable = false;
IdMoves g_moves;
bool g_index_write_failing = false;
uint64_t g_store_generation = 0;

std::mutex g_build_mutex;
bool g_built = false;
// Set once the store is built, read without the build lock: the exit's flush
// never waits for a load under way (until it ends, the index on disk is all
// there is to keep).
std::atomic<bool> g_built_flag{false};
std::function<void()> g_load_hook;

fs::path conf_path(const FootageStore& s) {
    return s.state_dir / "footage.json";
}
fs::path index_path(const FootageStore& s) {
    return s.state_dir / "footage_index.json";
}

enum class FileRead { absent, read, unreadable };

// Reads the record's keys one by one, so a wrong value costs only its own
// setting (nested records likewise). Answers the keys that did not decode.
template <class T>
void read_fields(const Json& obj, T& out, const std::string& prefix,
                 std::vector<std::string>& bad) {
    const auto& def = json::record_def<T>();
    std::apply(
        [&](const auto&... f) {
            (
                [&](const auto& field) {
                    using M = std::remove_cvref_t<decltype(out.*(field.member))>;
                    auto it = obj.find(field.key);
                    if (it == obj.end()) return;
                    const std::string name = prefix + std::string(field.key);
                    if (json::detail::has_duplicate(obj, field.key)) bad.push_back(name);
                    if constexpr (json::IsRecord<M>) {
                        if (it->is_object()) {
                            read_fields(*it, out.*(field.member), name + ".", bad);
                            return;
                        }
                    }
                    if (auto v = json::decode<M>(*it))
                        out.*(field.member) = std::move(*v);
                    else
                        bad.push_back(name);
                }(f),
                ...);
        },
        def.fields);
}

struct ConfRead {
    FileRead how = FileRead::absent;
    std::vector<std::string> bad;  // keys that did not decode ("" for the whole file)
};

ConfRead read_conf(const fs::path& file, Conf& out) {
    ConfRead r;
    std::error_code ec;
    if (!fs::exists(file, ec)) return r;
    r.how = FileRead::unreadable;
    auto bytes = read_file(file);
    if (!bytes) {
        r.bad.push_back("");
        return r;
    }
    auto doc = json::parse(*bytes);
    if (!doc || !doc->is_object()) {
        r.bad.push_back("");
        // What came before the damage still counts: the page's own data and
        // the sources in their order.
        const Json part = json::parse_salvage(*bytes);
        std::vector<std::string> also_bad;
        if (part.is_object()) read_fields(part, out, "", also_bad);
        return r;
    }
    read_fields(*doc, out, "", r.bad);
    if (r.bad.empty()) r.how = FileRead::read;
    return r;
}

FileRead read_index(const fs::path& file, std::vector<FootItem>& items,
                    std::map<std::string, uint64_t>& used) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return FileRead::absent;
    auto bytes = read_file(file);
    if (!bytes) return FileRead::unreadable;
    auto doc = json::parse(*bytes);
    if (!doc || !doc->is_object()) return FileRead::unreadable;
    if (auto it = doc->find("items"); it != doc->end()) {
        if (!it->is_array()) return FileRead::unreadable;
        for (const auto& v : *it) {
            // One bad record costs itself, never the rest of the library.
            if (auto item = read_index_item(v)) items.push_back(std::move(*item));
        }
    }
    if (auto it = doc->find("used"); it != doc->end()) {
        if (!it->is_object()) return FileRead::unreadable;
        for (auto u = it->begin(); u != it->end(); ++u) {
            if (u.key() == json::dup_mark()) continue;
            if (auto t = json::decode<uint64_t>(u.value())) used[u.key()] = *t;
        }
    }
    return FileRead::read;
}

// Whether a source folder stands away at start: not a folder, not
// listable, or empty (an unplugged drive's mount point).
bool stands_away(const std::string& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return true;
    platform::WalkOptions opt;
    opt.max_depth = 0;
    opt.max_entries = 1;
    bool any = false;
    auto listed = platform::walk_tree(folder, opt, [&](const platform::WalkEntry&) {
        any = true;
        return platform::Visit::stop;
    });
    return !listed || !any;
}

// The sources with items that can't be read at start are offline from the
// first state on: their scans may wait behind the cache count and the other
// sources. The scan decides again.
void mark_sources_away_at_start(const std::vector<std::string>& sources) {
    std::set<std::string> away;
    for (const auto& src : sources)
        if (stands_away(src)) away.insert(footage_key(src));
    if (away.empty()) return;
    const bool changed = with_footage([&](FootageStore& s) {
        bool any = false;
        for (const auto& [_, item] : s.items) {
            const std::string key = footage_key(item.source);
            if (away.contains(key) && s.offline.insert(key).second) any = true;
        }
        return any;
    });
    if (changed) publish_footage_state();
}

void start_thread(void (*body)()) {
    std::thread([body] {
        install_thread_signal_stack();
        body();
    }).detach();
}

}  // namespace

void footage_startup_worker(std::vector<std::string> sources) {
    listen_for_drives();
    mark_sources_away_at_start(sources);
    auto [cache_dir, ids, keep_all, moves] = with_footage([](FootageStore& s) {
        std::set<std::string> ids;
        for (const auto& [id, _] : s.items) ids.insert(id);
        return std::tuple(s.cache_dir, std::move(ids), g_index_unreadable || g_conf_damaged,
                          std::exchange(g_moves, {}));
    });
    rename_moved_previews(cache_dir, moves);
    uint64_t total = 0;
    for (auto sub : kCacheFolders) {
        platform::WalkOptions opt;
        opt.max_depth = 0;
        opt.detail = platform::WalkDetail::size_and_time;
        opt.symlinks = platform::Symlinks::report;
        std::vector<std::pair<fs::path, uint64_t>> doomed;
        (void)platform::walk_tree(cache_dir / sub, opt, [&](const platform::WalkEntry& e) {
            if (e.type != platform::EntryType::file) return platform::Visit::next;
            // An index or settings that could not be read say nothing about
            // which previews are still wanted: keep them all.
            if (keep_all || ids.contains(cache_key(e.name)))
                total += e.size;
            else
                doomed.emplace_back(fs::path(e.path), e.size);
            return platform::Visit::next;
        });
        for (const auto& [path, size] : doomed) {
            std::error_code ec;
            if (!fs::remove(path, ec) || ec) total += size;
        }
    }
    with_footage([&](FootageStore& s) { s.cache_bytes = total; });
    start_preview_worker();
    start_footage_scan(sources);
}

namespace {

struct Built {
    std::unique_ptr<FootageStore> store;
    bool index_unreadable = false;
    bool conf_damaged = false;
    IdMoves moves;
};

Built build_store() {
    auto s = std::make_unique<FootageStore>();
    if (auto dir = app_data_dir())
        s->state_dir = *dir;
    else
        s->state_dir = platform::temp_dir() / "corvanta_studio";
    std::error_code ec;
    fs::create_directories(s->state_dir, ec);
    if (auto root = studio_data_dir())
        s->cache_dir = *root / "footage_cache";
    else
        s->cache_dir = s->state_dir / "footage_cache";
    for (auto sub : kCacheFolders) fs::create_directories(s->cache_dir / sub, ec);

    Built out;
    Conf conf;
    const ConfRead read = read_conf(conf_path(*s), conf);
    out.conf_damaged = read.how == FileRead::unreadable;
    if (conf.cache_limit == 0) conf.cache_limit = kDefaultCacheLimit;
    for (auto& src : conf.sources) src = normalize_source_path(src);

    std::vector<FootItem> items;
    std::map<std::string, uint64_t> used;
    out.index_unreadable = read_index(index_path(*s), items, used) == FileRead::unreadable;
    if (out.index_unreadable) items.clear(), used.clear();

    // Sources lost with a damaged footage.json come back from the index.
    const bool sources_lost = std::ranges::any_of(
        read.bad, [](const std::string& k) { return k.empty() || k == "sources"; });
    if (out.conf_damaged && sources_lost) {
        std::set<std::string> have;
        for (const auto& src : conf.sources) have.insert(footage_key(src));
        for (const auto& item : items)
            if (item.source != "inbox" && have.insert(footage_key(item.source)).second)
                conf.sources.push_back(item.source);
    }

    out.moves = rekey_items(items);
    bool rekeyed = rekey_used(used, out.moves);
    rekeyed |= rekey_conf(conf, out.moves);

    std::set<std::string> keys;
    for (const auto& src : conf.sources) keys.insert(footage_key(src));
    std::erase_if(conf.exclude, [&](const auto& e) { return !keys.contains(e.first); });
    for (auto& item : items) {
        if (item.source == "inbox" || keys.contains(footage_key(item.source))) {
            std::string id = item.id;
            s->items.insert_or_assign(std::move(id), std::move(item));
        }
    }
    std::erase_if(used, [&](const auto& e) { return !s->items.contains(e.first); });
    s->used = std::move(used);
    s->conf = std::move(conf);
    if (!out.moves.empty()) s->index_dirty = true;
    if (out.conf_damaged) {
        // Kept aside at once, and what did decode written back, so the
        // next start neither loses the rest nor warns again.
        keep_aside_unreadable(conf_path(*s));
        if (auto ok = write_file_atomic(conf_path(*s), conf_to_json(s->conf)); !ok)
            app_log("footage: footage.json не записан: " + ok.error());
        std::string what;
        for (const auto& k : read.bad)
            if (!k.empty()) what += (what.empty() ? "" : ", ") + k;
        s->notice = what.empty()
                        ? "Настройки видеотеки не прочитались; сохранены как footage.json.bad"
                        : "В настройках видеотеки испорчены поля (" + what +
                              "); остальное прочитано, файл сохранён как footage.json.bad";
        app_log("footage: " + s->notice);
    } else if (rekeyed) {
        if (auto ok = write_file_atomic(conf_path(*s), conf_to_json(s->conf)); !ok)
            app_log("footage: footage.json не записан: " + ok.error());
    }
    out.store = std::move(s);
    return out;
}

void install(Built built) {
    std::lock_guard lock(g_mutex);
    g_store = std::move(built.store);
    ++g_store_generation;
    g_conf_damaged = built.conf_damaged;
    g_moves = std::move(built.moves);
    g_index_unreadable = built.index_unreadable;
    g_index_write_failing = false;
}

void load_footage_state(bool start_threads) {
    if (g_load_hook) g_load_hook();
    g_events_ready = true;
    open_drive_memory();
    install(build_store());
    if (!start_threads) return;
    auto sources = with_footage([](FootageStore& s) { return s.conf.sources; });
    std::thread([sources = std::move(sources)]() mutable {
        install_thread_signal_stack();
        footage_startup_worker(std::move(sources));
    }).detach();
    start_inbox_threads();
    start_thread(detail::footage_watcher);
    start_thread(detail::index_writer_loop);
    start_preview_service_guard();
}

}  // namespace

std::mutex& footage_mutex() {
    return g_mutex;
}

FootageStore& footage_store_locked() {
    if (!g_store) panic("footage state used before it was built");
    return *g_store;
}

void notify_index_writer_locked() {
    if (g_store && g_store->index_dirty) index_dirty_cv().notify_one();
}

bool footage_events_ready() {
    return g_events_ready.load();
}

void ensure_footage_state() {
    std::lock_guard lock(g_build_mutex);
    if (g_built) return;
    load_footage_state(true);
    g_built = true;
    g_built_flag = true;
}

void rebuild_footage_state_for_tests() {
    std::lock_guard lock(g_build_mutex);
    g_built_flag = false;
    detail::reset_scan_for_tests();
    detail::reset_changes_for_tests();
    detail::reset_watcher_for_tests();
    load_footage_state(false);
    g_built = true;
    g_built_flag = true;
}

void set_footage_load_hook_for_tests(std::function<void()> hook) {
    g_load_hook = std::move(hook);
}

uint64_t unix_now() {
    return unix_seconds();
}

std::string normalize_source_path(std::string_view path) {
    std::string s(trim_space(path));
    while (s.size() >= 2 && s.back() == '/') s.pop_back();
    return s;
}

std::string conf_to_json(const Conf& conf) {
    Json o = json::to_json(conf);
    return o.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Status write_footage_conf(FootageStore& store) {
    wake_footage_watcher();  // the sources may have changed
    return write_file_atomic(conf_path(store), conf_to_json(store.conf));
}

void save_footage_conf(FootageStore& store) {
    if (auto ok = write_footage_conf(store); !ok)
        app_log("footage: footage.json не записан: " + ok.error());
}

namespace {
// Written straight from the items: no tree of 100,000 objects besides.
void write_index(json::Writer& w, const std::map<std::string, FootItem>& items,
                 const std::map<std::string, uint64_t>& used) {
    w.begin_object();
    w.key("items");
    w.array(items, [](json::Writer& out, const auto& entry) { out.value(entry.second); });
    w.comma();
    w.key("used");
    w.value(used);
    w.end_object();
}
}  // namespace

std::string index_to_json(const std::map<std::string, FootItem>& items,
                          const std::map<std::string, uint64_t>& used) {
    json::Writer w;
    write_index(w, items, used);
    return w.take_text();
}

void touch_footage_item(FootageStore& store, const std::string& id) {
    store.used[id] = unix_now();
    store.index_dirty = true;
}

bool footage_index_write_once() {
    // The writer's turn and the exit's flush never write at once.
    static std::mutex write_mutex;
    std::lock_guard writing(write_mutex);
    fs::path file;
    // About the last index's size, reserved at once: the text is not moved
    // while it grows under the lock.
    static size_t last_size = 0;
    std::optional<json::Writer> text(std::in_place, last_size + last_size / 16);
    bool keep_aside = false;
    {
        std::lock_guard lock(g_mutex);
        if (!g_store || !g_store->index_dirty) return false;
        g_store->index_dirty = false;
        file = index_path(*g_store);
        // The text under the lock rather than a copy of every item: it
        // costs less than the copy, and only the text is held.
        write_index(*text, g_store->items, g_store->used);
        keep_aside = std::exchange(g_index_unreadable, false);
    }
    last_size = text->size();
    if (keep_aside) keep_aside_unreadable(file);
    auto ok = write_file_atomic(file, text->text());
    text.reset();
    if (last_size >= kLargeWorkBytes) release_freed_memory_soon();
    std::lock_guard lock(g_mutex);
    if (!ok) {
        // Retried on the next turn; logged once per run of failures.
        g_store->index_dirty = true;
        if (!std::exchange(g_index_write_failing, true))
            app_log("footage: индекс не записан: " + ok.error());
        return false;
    }
    g_index_write_failing = false;
    return true;
}

void flush_footage_index() {
    if (!g_built_flag.load()) return;
    footage_index_write_once();
}

namespace detail {
uint64_t store_generation() {
    return g_store_generation;
}

std::chrono::steady_clock::time_point next_index_write(
    std::chrono::steady_clock::time_point dirty_at, std::chrono::steady_clock::time_point last_end,
    std::chrono::steady_clock::duration last_write, bool pass_running) {
    // Changes come in bursts: one write after the burst, not one each, and
    // a large index is written at most a tenth of the time.
    auto due =
        dirty_at + std::max<std::chrono::steady_clock::duration>(kIndexBurstWait, 10 * last_write);
    // A preview pass changes one item after another for as long as it runs:
    // the whole index is written at most once a gap meanwhile, and again as
    // the pass ends; the exit writes what is still pending.
    if (pass_running) due = std::max(due, last_end + kIndexPassGap);
    return due;
}

void index_writer_loop() {
    using Clock = std::chrono::steady_clock;
    Clock::duration last_write{};
    Clock::time_point last_end{};
    for (;;) {
        {
            std::unique_lock lock(g_mutex);
            index_dirty_cv().wait(lock, [] { return g_store && g_store->index_dirty; });
            const auto dirty_at = Clock::now();
            // Woken by every change while it waits; it writes once the
            // pass-aware due time comes or the pass ends before it.
            for (;;) {
                const bool running = g_store && g_store->prep_total != 0;
                const auto due = next_index_write(dirty_at, last_end, last_write, running);
                if (Clock::now() >= due) break;
                index_dirty_cv().wait_until(lock, due);
            }
        }
        const auto start = Clock::now();
        footage_index_write_once();
        last_end = Clock::now();
        last_write = last_end - start;
    }
}
}  // namespace detail

Result<FootItem> read_index_item(const Json& value) {
    if (!value.is_object()) return json::decode<FootItem>(value);
    Json cleaned = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.value().is_null()) continue;  // takes the field's empty value
        cleaned[it.key()] = it.value();
    }
    return json::decode<FootItem>(cleaned);
}

}  // namespace cv::footage
