#pragma once
// The preview worker: one thread for the life of the process that prepares
// library items one job at a time, most urgent first: thumbnails of loose
// files, the front end's items, loop sheets, then the whole library (basic
// previews always; scrub sheets and views while "prepare all" is on).
#include <chrono>
#include <optional>

#include "footage/state.h"
#include "previews/jobs.h"

namespace cv::previews {

// Wakes the worker; a wake while it works ends its next wait at once.
void wake_preview_worker();
// Waits at most `limit` for a wake, then clears the flag; whether it came.
bool wait_for_preview_wake(std::chrono::milliseconds limit);

// Something may have made new candidates for the whole-library pass (the
// worker's wake does this too).
void invalidate_preview_choice();
// Walks of the whole library the pass has made to list its candidates.
uint64_t preview_choice_walks();

// Under the footage lock: the next job (its id then busy and claimed, the
// batch progress updated), or none. Stops "prepare all" when the next job
// would be a scrub sheet or a view and the cache is full.
std::optional<PreviewJob> choose_preview_job(FootageStore& store,
                                             std::chrono::steady_clock::time_point now);

enum class PassOutcome { thumb, job, engine_failure, idle };
// One pass after the engine checks: a thumbnail, a job, or the end of the
// batch. Never waits.
PassOutcome preview_worker_pass();

// The thread body; never returns.
void make_footage_previews();
// Starts the thread once.
void start_preview_worker_thread();

}  // namespace cv::previews
