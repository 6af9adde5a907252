#pragma once
// The link downloader's process-wide state: the history (newest first, at
// most 500 items), the FIFO queue of items waiting for the download worker,
// the download folder and the time of the last yt-dlp check; built once, on
// the first downloader command, from linkdl.json.
//
// Locks: the state lock is held only for in-memory work, never during file
// input or output, a child run or an event, and never together with the
// emit-time table's, the cancel set's or the folder slot's lock.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linkdl/item.h"

namespace cv::linkdl {

namespace fs = std::filesystem;

inline constexpr size_t kHistoryCap = 500;

// <data root>/linkdl, else <temp>/Corvanta/linkdl. Built, not created.
fs::path linkdl_dir();
// linkdl.json in the app data folder, else in <temp>/corvanta_studio.
fs::path link_history_path();
// cache/<key>.json in the downloader folder; the key is taken as given.
fs::path link_cache_file(std::string_view key);

// Builds the state once per process (later calls return at once; callers
// that arrive during the build wait for it). Every downloader command calls
// it first.
void link_downloader_state();
bool link_state_built();

std::optional<LdItem> find_link_item(std::string_view id);
// With `insert` the item goes to the front (replacing its id) and the cap
// drops the oldest finished items; either way its id joins the queue, the
// worker wakes, "linkdl-item" goes out and the history is saved.
LdItem upsert_link_item(const LdItem& item, bool insert);

// How a change of a running item is published.
enum class Publish {
    progress,  // rate-limited to one event per item per 200 ms unless state or stage changed
    final,     // always sent and saved (job end, cancel)
};
// Changes the item with `id` under the state lock, then publishes the copy.
// None when no item has that id (nothing changes).
std::optional<LdItem> update_link_item(std::string_view id,
                                       const std::function<void(LdItem&)>& change, Publish how);

// Saves the whole history through linkdl.json.tmp. Saves are ordered: each
// takes its snapshot and writes it under one save lock, so an older snapshot
// never lands after a newer one. Failures are silent.
void save_link_history();
// upd = now (Unix seconds) and a save; nothing before the state exists.
void stamp_ytdlp_check();
uint64_t link_upd();

// "linkdl-item" with the item; dropped before the state exists.
void emit_link_item(const LdItem& item);

// The download folder (never empty once built).
std::string link_download_dir();
// Sets the download folder in the state and the slot, and saves.
void set_link_download_dir(const std::string& dir);
// The folder slot that the footage inbox reads; empty before the build.
fs::path link_folder_slot();
// A copy of the whole history, newest first.
std::vector<LdItem> link_items();

// The next queued id for the download worker: waits up to `wait` (none
// when the queue stays empty).
std::optional<std::string> next_link_job(std::chrono::milliseconds wait);

// The cancel-request set: `on` adds the id, off removes it; answers whether
// the id was in the set before.
bool track_running_link_job(std::string_view id, bool on);
bool is_link_canceled(std::string_view id);

// The download worker's wait: the next queued id, for ever (none only
// while the worker is held for tests).
std::optional<std::string> wait_link_job();
// Holds the worker off the queue (tests that read the queue themselves).
void hold_link_worker_for_tests(bool hold);

// The monotonic clock of the rate limit, the progress readers and the slow rule.
std::chrono::steady_clock::time_point link_steady_now();

// Takes every occurrence of the id out of the queue; answers whether it was there.
bool dequeue_link_job(std::string_view id);
// Puts the item in the place of the first one with its id (no event, no save).
void replace_link_item(const LdItem& item);
// Drops the items with the id from the history (no event, no save).
void drop_link_item(std::string_view id);
// Drops every finished item; answers their ids in history order (no event, no save).
std::vector<std::string> drop_finished_link_items();

// Test seams: the monotonic clock of the rate limit, and a fresh state (the
// next command builds it again from the file).
void set_link_steady_clock(std::function<std::chrono::steady_clock::time_point()> now);
void reset_link_state_for_tests();
// Waits for the build's upkeep pass: it starts tools, which read the
// environment a test may change next.
void wait_link_upkeep_for_tests();

}  // namespace cv::linkdl
