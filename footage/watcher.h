#pragma once
// The folder watcher: a live watch on every source folder, notifications
// turned into debounced folder checks, and the polling pass every fourth
// pass for what notifications miss.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/result.h"
#include "platform/dir_watch.h"

namespace cv::footage {

// The pass's working period while anything may need the polling pass.
inline constexpr auto kWatcherPassPeriod = std::chrono::milliseconds(500);
// A source whose watch failed or died is asked again after this many passes.
inline constexpr unsigned kWatchRetryPasses = 60;

// The callback handed to the directory watcher (its own thread).
void footage_watch_event(const platform::DirChange& change);

// One pass without its wait: watches, due folders, every fourth pass the
// polling pass. The watcher thread runs it; tests call it.
void footage_watcher_pass();

// When the watcher thread takes its next pass after one that ended at
// `now`: after the period while a source may need the polling pass (a watch
// missing, failed or blind to some changes, a notification heard since the
// last polling pass); otherwise at the next due folder check, or, with none,
// only once woken (nullopt). An idle library then costs no wake-ups.
std::optional<std::chrono::steady_clock::time_point> next_watcher_pass(
    std::chrono::steady_clock::time_point now);

// Gives the watcher thread work: a pass now if it sleeps until woken.
// Called after a notification, a folder check asked for, or a change of the
// sources.
void wake_footage_watcher();

// Makes the watches of these sources (path keys) anew: a drive mounted or
// unmounted at or above a source leaves its old watch on what was there.
void renew_source_watches(const std::set<std::string>& keys);

// Tests: how the directory watcher is made (nullptr: the real one).
using DirWatcherFactory =
    std::function<Result<std::shared_ptr<platform::DirWatcher>>(platform::DirWatchCallback)>;
void set_dir_watcher_factory_for_tests(DirWatcherFactory factory);

}  // namespace cv::footage
