#pragma once
// The Resolve project the inbox ties new material to: its name and guessed
// folder from the bridge's "timeline" task (kept 20 s), the folder the user
// chose for it (InboxConf::orders) and where clipboard pictures go.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::footage {
struct FootageStore;
}

namespace cv::inbox {

namespace fs = std::filesystem;

struct TimelineReading {
    std::string project;   // empty when the bridge names none
    std::string guess;     // the guessed project folder; empty when none qualifies
    bool timeline = true;  // false: the project has no timeline open (and no guess)
    std::chrono::steady_clock::time_point at;
};

// A reading younger than 20 whole seconds is served from the cache unless
// `force`. Otherwise asks the bridge (when alive) and replaces the cache
// with the answer, or empties it when there is none; a bridge busy with
// another task leaves the cache as it is and answers it (a forced reading
// waits a few seconds for that task, then answers none). A project open
// without a timeline is a reading too (named by the bridge's ping). Blocks
// for as long as the bridge takes; call without the footage lock. Whatever
// acts for the user (a copy, a saved picture) asks with `force`: Resolve may
// have switched projects since the last reading.
std::optional<TimelineReading> read_resolve_timeline(bool force);
// The cached reading's project whatever its age; "" when there is none.
std::string cached_timeline_project();

// Whether `folder` may be a project folder: it has a parent, its path key
// is none of `blocked` and does not hold "\blackmagic design\".
bool project_folder_ok(const std::vector<std::string>& blocked, const fs::path& folder);
// The guess from the timeline's media files (see the algorithm in the .cpp).
std::string guess_project_folder(const std::vector<std::string>& files,
                                 const std::vector<std::string>& blocked);
// The reading the bridge's answer gives (no clock, no guess's blocked list).
TimelineReading reading_from_answer(const Json& data, const std::vector<std::string>& blocked);

// The folder chosen for exactly this project name; "" when none. The
// caller holds the footage lock.
std::string inbox_order_folder(const footage::FootageStore& store, const std::string& project);
// Where clipboard pictures of the project of `reading` go: the chosen
// folder's "Вставки" when it exists (and "order" is on), else the own clip
// folder. Takes the footage lock for a moment; call without it.
fs::path clip_target_folder(const std::optional<TimelineReading>& reading);
// The same for the project open in Resolve now (a fresh reading).
fs::path clip_target_folder();

// Tests: the bridge's side (alive check and task in one: none = not alive
// or failed) and the monotonic clock; empty functions restore them.
void set_timeline_source_for_tests(std::function<std::optional<Json>()> source);
void set_inbox_clock_for_tests(std::function<std::chrono::steady_clock::time_point()> now);
std::chrono::steady_clock::time_point inbox_steady_now();
void reset_timeline_cache_for_tests();

}  // namespace cv::inbox
