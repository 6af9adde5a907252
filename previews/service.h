#pragma once
// The preview service: one long-lived engine process that answers JSON
// request lines on its standard output, matched by a numeric id. It starts
// on the first request and again after it has ended; any number of threads
// may wait on their own answers at once.
//
// Locks: the service lock (the slot, starting, writing, stopping), then
// either table lock alone; no lock is held while a caller waits.
#include <chrono>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace cv::previews {

// Sends `request` (an object; its `id` is set here, last) and waits at most
// `limit` for the answer. An answer whose `ok` is true comes back whole;
// errors: "not_installed", "spawn: ...", "stdin", "stdout", "exited",
// "timeout" (the service is then stopped) or the answer's own `error`, cut
// to 200 characters ("error" without one). `label` is the request's `key`;
// progress lines reach the windows as "footage-progress" under it.
Result<Json> start_preview_service(Json request, const std::string& label,
                                   std::chrono::milliseconds limit);

// Ends the service's process (with its children) and empties the slot;
// waits for the end a bounded time, never for ever. Answers whether a
// service was held.
bool stop_preview_service();

// Starts, once, the thread that stops the service while the helper
// program's files are replaced, and hands stop_helper_engines its stopper.
void start_preview_service_guard();

// Tests: the process id of the running service, or -1.
int preview_service_pid_for_tests();

}  // namespace cv::previews
