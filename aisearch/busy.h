#pragma once
// Keeping a long index run out of DaVinci Resolve's way: a guard thread per
// run watches how much processor time Resolve takes and pauses the search
// service while it is busy; the user's own pause and resume steer it too.
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "core/result.h"

namespace cv::aisearch {

// Process-wide flags, all false at start.
std::atomic<bool>& ai_busy();          // paused because Resolve is busy
std::atomic<bool>& ai_user_paused();   // the user's last pause state
std::atomic<bool>& ai_busy_ignored();  // the user resumed during this run's busy spell

// The one place the busy state changes: tells the service (unless the user
// paused), logs the change and emits "sfx-ai-busy". Acts only on a change.
void set_ai_busy(bool busy);

// The user pauses or resumes the analysis: flags at once, then "pause" or
// "resume" to the service (20 s).
Result<Json> sfx_ai_pause(bool paused);
// Ends the running index request (its reply fails with "cancelled").
Result<Json> sfx_ai_cancel();
// Drops one file from the sound index (or the music index).
Result<Json> sfx_ai_forget(const std::string& path, bool music);

// What the guard reads of the machine. Tests replace it.
struct BusyProbe {
    std::function<std::optional<pid_t>()> find_resolve;           // a whole process list
    std::function<std::optional<double>(pid_t)> process_seconds;  // none: gone
    std::function<std::optional<double>()> machine_seconds;       // all processors
    std::function<void()> wait;                                   // one tick: 3 s
};
BusyProbe default_busy_probe();
// nullopt restores the default probe.
void set_busy_probe_for_tests(std::optional<BusyProbe> probe);

// The guard's loop; returns within one tick after `stop` is set, having
// called set_ai_busy(false).
void resolve_busy_guard(std::shared_ptr<std::atomic<bool>> stop);
// Guards still in their loop (tests wait for their end).
unsigned running_busy_guards();

}  // namespace cv::aisearch
