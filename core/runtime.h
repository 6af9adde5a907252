#pragma once
// The one async runtime of the process: a fixed worker pool for
// asynchronous commands and an elastic blocking pool for long jobs.
// Both are created on first use and live for the whole process.
#include <functional>
#include <string>

#include "core/result.h"

namespace cv {

// Short work: runs on the worker pool.
void spawn_task(std::function<void()> job);

// Work that may block (files, processes, network): runs on the blocking pool,
// which grows as needed.
void spawn_blocking(std::function<void()> job);

// Runs `job` on the blocking pool and waits for it. An exception thrown by
// the job becomes an error whose text is the exception's text.
Result<std::string> spawn_app_task(std::function<Result<std::string>()> job);

}  // namespace cv
