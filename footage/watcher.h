#pragma once
// The folder watcher: a live watch on every source folder, notifications
// turned into debounced folder checks, and the polling pass every fourth
// pass for what notifications miss.
#include <chrono>
#include <functional>
#include <memory>

#include "core/result.h"
#include "platform/dir_watch.h"

namespace cv::footage {

// The pass's working period.
inline constexpr auto kWatcherPassPeriod = std::chrono::milliseconds(500);
// A source whose watch failed or died is asked again after this many passes.
inline constexpr unsigned kWatchRetryPasses = 60;

// The callback handed to the directory watcher (its own thread).
void footage_watch_event(const platform::DirChange& change);

// One pass without its wait: watches, due folders, every fourth pass the
// polling pass. The watcher thread runs it every 500 ms; tests call it.
void footage_watcher_pass();

// Tests: how the directory watcher is made (nullptr: the real one).
using DirWatcherFactory =
    std::function<Result<std::shared_ptr<platform::DirWatcher>>(platform::DirWatchCallback)>;
void set_dir_watcher_factory_for_tests(DirWatcherFactory factory);

}  // namespace cv::footage
