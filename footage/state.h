#pragma once
// The footage state: one process-wide record behind one lock (the footage
// lock). Commands of the footage library, previews and inbox build it on
// first use (ensure_footage_state) and then read and change it only while
// they hold the lock (with_footage).
//
// Lock order where locks nest: the polling-pass lock, the scan-queue lock,
// the footage lock, then the directory-stamps lock. start_footage_scan and
// publish_footage_state are called with the footage lock released.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "footage/inbox_conf.h"
#include "footage/item.h"

namespace cv::footage {

namespace fs = std::filesystem;

inline constexpr uint64_t kDefaultCacheLimit = 5ull << 30;

// The preview cache's sub-folders, in the order every pass over them takes.
inline constexpr std::string_view kCacheFolders[] = {"posters", "sprites", "proxies", "scrub",
                                                     "view",    "stock",   "loop"};

// footage.json.
struct Conf {
    std::vector<std::string> sources;
    Json data;  // the front end's own value; null when never stored
    uint64_t cache_limit = kDefaultCacheLimit;
    bool all = false;
    std::string stock_route;
    // Path key of a source -> its excluded folders (normalised texts).
    std::map<std::string, std::vector<std::string>> exclude;
    InboxConf inbox;
};

inline auto json_record(Conf*) {
    using namespace json;
    return record<Conf>("Conf", ArrayForm::refused, field("sources", &Conf::sources),
                        field("data", &Conf::data), field("cache_limit", &Conf::cache_limit),
                        field("all", &Conf::all), field("stock_route", &Conf::stock_route),
                        field("exclude", &Conf::exclude), field("inbox", &Conf::inbox));
}

// The kind of one preview job; the number is its identity wherever a kind is
// stored or compared.
enum class PreviewKind : uint8_t { basic = 0, scrub = 1, view = 2, loop = 3 };

// A poster wanted for a loose file: `id` is computed like an item id, so it
// is also the poster's cache key.
struct ThumbJob {
    std::string id;
    std::string path;
};

struct FootageStore {
    fs::path state_dir;
    fs::path cache_dir;
    Conf conf;
    std::map<std::string, FootItem> items;  // by id
    std::map<std::string, uint64_t> used;   // id -> last use, unix seconds
    bool index_dirty = false;
    std::set<std::string> scanning;  // path keys of queued or running scans
    // Sources that could not be read, or whose folder stands empty where a
    // drive was: their items and previews stay until a scan reads them.
    std::set<std::string> offline;
    std::map<std::string, uint64_t> source_dev;  // path key -> device of the last read
    // Source key -> the folders below it that were mount points when it was
    // read (the presence service remembers them, platform/presence.h) and
    // are gone or empty since: unplugged drives, whose items and previews
    // stay.
    std::map<std::string, std::set<std::string>> offline_dirs;
    std::string notice;                          // told to the user once: the settings were damaged
    std::map<std::string, uint64_t> scan_found;  // path key -> files found so far
    uint64_t cache_bytes = 0;
    bool full = false;  // prepare-all stopped because the cache was full
    // The preview worker's job fields (previews/), created empty here.
    std::deque<std::string> front_queue;
    std::deque<std::string> loop_queue;
    std::deque<ThumbJob> thumb_queue;
    std::optional<std::string> current_thumb;
    std::optional<std::chrono::steady_clock::time_point> thumbs_asked_at;
    std::set<std::string> front_tried;
    std::set<std::pair<std::string, PreviewKind>> failed_jobs;
    std::set<std::string> preview_busy;
    // The whole-library pass held back while a scan ran; the scan thread
    // wakes the worker when the queue is empty.
    bool previews_held_for_scan = false;
    uint64_t prep_done = 0;
    uint64_t prep_total = 0;
    std::string prep_current;
    std::map<std::string, FootItem> stock_items;  // prepared stock clips, memory only
};

// Builds the state once per process (the first caller builds, concurrent
// callers wait) and starts the footage threads.
void ensure_footage_state();

// Runs `fn(store)` under the footage lock. The state must be built.
template <class F>
decltype(auto) with_footage(F&& fn);

std::mutex& footage_mutex();
FootageStore& footage_store_locked();  // caller holds footage_mutex()
// Wakes the index writer if the index waits to be written; the caller holds
// footage_mutex().
void notify_index_writer_locked();

template <class F>
decltype(auto) with_footage(F&& fn) {
    std::lock_guard lock(footage_mutex());
    // Whatever `fn` changed, a dirty index reaches the writer.
    struct Notice {
        ~Notice() { notify_index_writer_locked(); }
    } notice;
    return fn(footage_store_locked());
}

// True once the build has stored where events go; before that every footage
// event is dropped.
bool footage_events_ready();

// footage.json's bytes for `conf`: pretty-printed, every key present.
std::string conf_to_json(const Conf& conf);
// Writes store.conf to footage.json; a failure is logged only. The caller
// holds the footage lock for the whole write.
void save_footage_conf(FootageStore& store);
// The same write, answering its failure (footage_data_set).
Status write_footage_conf(FootageStore& store);

// Sources and exclusions are stored in this form: Unicode white space
// trimmed, trailing separators removed while the text is at least 2 bytes
// ("/" stays). Letter case and inner separators are kept.
std::string normalize_source_path(std::string_view path);

// The index file's bytes: {"items":[...],"used":{...}}, compact.
std::string index_to_json(const std::map<std::string, FootItem>& items,
                          const std::map<std::string, uint64_t>& used);

// Records a use of `id` now. The caller holds the footage lock.
void touch_footage_item(FootageStore& store, const std::string& id);

// One turn of the index writer: writes footage_index.json when the index is
// dirty. A failed write is logged once per run of failures and retried on
// the next turn. Answers whether it wrote.
bool footage_index_write_once();
// The program's orderly end: writes what the index writer has not yet;
// nothing when the footage state was never built, and nothing (at once,
// without waiting for it) while its load is under way.
void flush_footage_index();

// The first footage thread: drops cached previews of files that belong to
// no item (all are kept when the index could not be read), counts the cache,
// then starts the first scan of `sources`.
void footage_startup_worker(std::vector<std::string> sources);

// Whole unix seconds now.
uint64_t unix_now();

// ---- tests ----------------------------------------------------------------

// Builds the state again from the files now on disk, without the footage
// threads, and forgets the scan queue, stamps and schedule of earlier tests.
void rebuild_footage_state_for_tests();
// Runs at the start of each load of the state (tests hold a load there).
void set_footage_load_hook_for_tests(std::function<void()> hook);

}  // namespace cv::footage
