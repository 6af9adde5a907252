#pragma once
// The render watch: while Resolve runs and a watch flag is on, one copy of
// render_watch.lua runs under Resolve's script host; its lines become the
// process-wide watch status, the event "davinci-state" (on every change) and
// "davinci-render" (when a render has ended and render notifications are on).
//
// Threads: one runner for the process (started on the first watch command,
// never stopped) and one consumer per script run. The status has its own
// lock; the flags are atomic.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "platform/process.h"
#include "resolve/folders.h"

namespace cv::resolve {

namespace fs = std::filesystem;

std::atomic<bool>& render_watch_on();
std::atomic<bool>& status_watch_on();

// The watch status, also the "davinci-state" payload; `on` is the render flag.
struct RenderWatchStatus {
    std::string state = "off";
    bool rendering = false;
    std::string project;
    std::string page;
    bool on = false;
};
inline auto json_record(RenderWatchStatus*) {
    using namespace json;
    using S = RenderWatchStatus;
    return record<S>("RenderWatchStatus", field("state", &S::state),
                     field("rendering", &S::rendering), field("project", &S::project),
                     field("page", &S::page), field("on", &S::on));
}

RenderWatchStatus render_watch_status();

// Updates the status; logs a changed state and emits "davinci-state" when
// anything changed. A missing project or page keeps the stored one while the
// state stays "ok", else empties it.
void emit_davinci_state(std::string_view state, bool rendering, std::optional<std::string> project,
                        std::optional<std::string> page);

// Starts the runner thread once per process.
void set_render_watch();

// ---- consumer -----------------------------------------------------------

// One job of a "J" line. A number is 0 when missing or not a number, none
// (null) when it reads as infinite or not-a-number.
struct RenderJob {
    std::string id;
    std::string st;
    std::optional<double> pct;
    std::optional<double> ms;
    std::string dir;
    std::string file;
    std::string err;  // "" for the script's "nil"
};
inline auto json_record(RenderJob*) {
    using namespace json;
    using J = RenderJob;
    return record<J>("RenderJob", field("id", &J::id), field("st", &J::st), field("pct", &J::pct),
                     field("ms", &J::ms), field("dir", &J::dir), field("file", &J::file),
                     field("err", &J::err));
}

// The "davinci-render" payload: the project and its ended jobs.
struct RenderEnded {
    std::string project;
    std::vector<RenderJob> jobs;
};
inline auto json_record(RenderEnded*) {
    using namespace json;
    return record<RenderEnded>("RenderEnded", field("project", &RenderEnded::project),
                               field("jobs", &RenderEnded::jobs));
}

RenderJob render_job_from_fields(std::string_view fields);

struct ConsumerState {
    uint64_t resolve_start_secs = 0;
    std::vector<RenderJob> jobs;  // collected since the last "D" line
    // Unix seconds now; none before 1970. Empty: the system clock.
    std::function<std::optional<uint64_t>()> now_secs;
};
// Acts on one line of the script (without its line end).
void consume_render_watch_line(ConsumerState& state, std::string_view line);
// Reads the script's output to its end, then closes the descriptor.
void run_render_watch_consumer(int fd, uint64_t resolve_start_secs);

// ---- runner -------------------------------------------------------------

using SteadyTime = std::chrono::steady_clock::time_point;

// What the runner needs of the system; tests replace every piece.
struct WatchSystem {
    std::function<std::optional<ResolveProcess>()> find_resolve;
    std::function<std::optional<fs::path>(const fs::path& resolve_exe)> find_host;
    std::function<Result<platform::Child>(const fs::path& host, const fs::path& script)> start_host;
    std::function<bool(const platform::Child&)> has_ended;  // reaps when it has
    std::function<void(const platform::Child&)> end_child;  // terminate and wait
    std::function<void(platform::Child, uint64_t resolve_start_secs)> start_consumer;
    std::function<SteadyTime()> now;
};
// The system's own pieces: find_resolve_process, fuscript_candidates and
// the host started with its output piped.
WatchSystem default_watch_system();
// Replaces what the runner thread uses (before it starts).
void set_watch_system(WatchSystem system);

struct RunnerState {
    std::optional<platform::Child> child;
    SteadyTime next_start{};
};
// One pass of the runner (it waits 3 seconds between passes).
void render_watch_runner_pass(RunnerState& state, const WatchSystem& system);

// `sys_idle_secs`: whole seconds since the last keyboard or mouse input; 0
// when the system cannot tell.
uint64_t sys_idle_secs();

}  // namespace cv::resolve
