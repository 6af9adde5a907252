#pragma once
// The program's side of the bridge's task channel: one blocking call sends a
// task to the Lua bridge inside Resolve (starting the bridge from outside
// when Resolve runs without it) and answers the task's data or a short
// failure code: bad_args, no_file, offline, busy, no_answer, timeout, an
// error code of the bridge, its script error text, or a file error's text.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace cv::resolve {

// The longest task file the bridge is given (a film's subtitles are a small
// part of it); a longer task answers "bad_args".
inline constexpr size_t kMaxTaskBytes = 4 * 1024 * 1024;

// Blocks for up to about 1200 s; never call it on the window thread. One
// task per process at a time: a second caller gets "busy" at once.
Result<Json> run_bridge_task(std::string_view command, Json args);

// The bridge's heartbeat is at most `max_age_secs` old (a time a little in
// the future counts as fresh). Retries an unreadable file twice, 60 ms apart.
bool heartbeat_fresh(const std::filesystem::path& folder, int64_t max_age_secs);

// task_result.json as JSON; none when unreadable or invalid.
std::optional<Json> read_task_result(const std::filesystem::path& folder);

// What the runner reads of task_result.json: the task's id and state ("run"
// while it works, "done" at the end) and, when done, ok with the task's data
// or an error code with its message. Progress keys are skipped.
struct TaskResult {
    std::string id;
    std::string state;
    bool ok = false;
    Json data;  // null when missing
    std::optional<std::string> error;
    std::optional<std::string> msg;
};
inline auto json_record(TaskResult*) {
    using namespace json;
    using R = TaskResult;
    return record<R>("TaskResult", ArrayForm::refused, field("id", &R::id),
                     field("state", &R::state), field("ok", &R::ok), field("data", &R::data),
                     field("error", &R::error), field("msg", &R::msg));
}

// The bridge folder is known, its heartbeat is fresh and Resolve runs.
bool davinci_bridge_alive();
// The bridge in `folder` beating, started from outside (at most one kick
// per kick_spacing_secs) when Resolve runs without it: "resolve_closed"
// when Resolve is not running, "bridge_offline" when the bridge stays
// silent. Blocks for the kick.
Status wake_bridge(const std::filesystem::path& folder);

// The task file for a command and its arguments (without a clock: `id` is
// given). Fails with bad_args or no_file.
Result<std::string> build_task_text(std::string_view command, const Json& args,
                                    std::string_view id);

// Waiting limits. Tests shorten them; the program uses the defaults.
struct RunnerLimits {
    std::chrono::milliseconds take{12000};           // the bridge must take the task within this
    int64_t running_silence_secs = 30;               // heartbeat age that ends a running task
    std::chrono::milliseconds total{1200 * 1000};    // longest task
    std::chrono::milliseconds kick_host{10000};      // the kick script's run
    std::chrono::milliseconds kick_heartbeat{8000};  // the bridge coming up after a kick
    int64_t kick_spacing_secs = 30;                  // at most one kick per this
};
void set_runner_limits_for_tests(const RunnerLimits& limits);
// Forgets the last kick time (tests run several kicks in one process).
void reset_kick_clock_for_tests();

}  // namespace cv::resolve
