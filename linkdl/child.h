#pragma once
// The one runner of the downloader's long-running children (yt-dlp probes
// and downloads, the link engine): both outputs read line by line, a tick
// after each 400 ms of silence, the last 80 non-blank error lines kept, and
// a two-step stop (the child's own children at once, its whole tree 3 s
// later). Every child joins the downloader's kill-on-close job.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/process.h"

namespace cv::linkdl {

enum class ChildStream { out, err, tick };

struct ChildEvent {
    ChildStream stream;
    std::string line;  // UTF-8 (invalid bytes replaced), no trailing CR/LF; empty for a tick
};

// Answers a stop kind ("slow", "network", ...) to stop the child, or none.
using LineCallback = std::function<std::optional<std::string>(const ChildEvent&)>;

struct ChildRun {
    std::vector<std::string> stderr_tail;  // oldest first, at most 80
    std::optional<uint32_t> exit_code;
    std::optional<std::string> stop_kind;  // the first one the callback gave
    bool canceled = false;                 // stopped (or found at the end) through the cancel set
};

struct ChildTimings {
    std::chrono::milliseconds tick{400};
    std::chrono::milliseconds tree_kill_after{3000};
    // After a stop, how long the runner keeps reading before it gives up on
    // the pipes: a stray descendant that holds them open can't stall it.
    std::chrono::milliseconds pipe_deadline{10000};
};
void set_child_timings(ChildTimings timings);

// Runs the command: standard input from nothing, both outputs to the
// callback on the calling thread. `key` (the item id) makes the run
// cancellable through the cancel set and visible as current_link_child.
// yt-dlp runs (`engine` false) hold ytdlp_tool_lock shared for the run.
// Errors: the start failure's system text.
Result<ChildRun> run_link_child(platform::SpawnOptions command, std::optional<std::string> key,
                                bool engine, const LineCallback& callback);

// Shared by every yt-dlp run (the version query included); the folder swap
// only tries it exclusively.
std::shared_mutex& ytdlp_tool_lock();

struct LinkChild {
    std::string key;
    pid_t pid = 0;
    bool engine = false;
};
// The keyed child started last, while it runs.
std::optional<LinkChild> current_link_child();

// The child's own children, each with its tree; the child itself only when
// it has none.
void kill_child_processes(pid_t pid);
// The whole tree: the process group and every descendant.
void taskkill_tree(pid_t pid);

// Set when the link engine is ended because the helper program is replaced.
std::atomic<bool>& link_engine_interrupted();

// The exit clean-up: marks the downloader as quitting, stops the running
// keyed child (its children, then up to 20 x 100 ms for it to end, then its
// tree) and ends the whole job.
void stop_link_download_child();
// Set by the exit clean-up: whatever a download was doing ends as
// interrupted, its pieces kept for the next start's retry.
bool link_downloader_quitting();
void reset_link_quitting_for_tests();
// stop_helper_engines: ends a running link engine, the engine itself
// included; answers whether there was one.
bool stop_link_engine_for_replacement();

}  // namespace cv::linkdl
