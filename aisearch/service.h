#pragma once
// The search service: one long-lived child speaking JSON lines, the helper
// program's ("lbhelper serve") when it is installed, else the program's own
// engine (onnx/aisearch_serve.mjs under Node). Every AI request of the sound library goes
// through helper_request, which starts the service when none runs, numbers
// the request and waits for the reply with its id. The service is never
// stopped for being idle; only stop_search_service ends it.
//
// Locks: the slot lock (start, write, stop) and the waiting-table lock
// (register, route, drain). Only the slot lock is ever held while the
// waiting-table lock is taken.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::aisearch {

// Sends `request` (an object, "cmd" first; "id" is set in place) and waits
// at most `timeout_secs` for its reply. Blocking: call from the blocking pool
// or an own thread. The whole reply when its "ok" is true; otherwise one of
// "modules", "no LOCALAPPDATA", "models", "helper", "helper: <system text>",
// "stdin", "stdout", "timeout", "helper exited", the reply's "error" text,
// or "error".
Result<Json> helper_request(Json request, uint64_t timeout_secs);

// Ends the running service, if any, and waits until it has ended; answers
// whether one ran. `then` runs before the slot is free again, so no new
// service starts until it has returned (the AI cache is deleted there).
bool stop_search_service(const std::function<void()>& then = {});

// The service's command line: the helper program with "serve", else Node
// with the own engine's script and "serve" (when Node and the ONNX runtime
// are there); none when neither is.
std::optional<std::vector<std::string>> search_service_command();

// Test seam: the own engine's script, or none (the outer value set: only it
// is looked at); std::nullopt restores the look-up.
void set_own_search_engine_for_tests(std::optional<std::optional<std::filesystem::path>> script);

// Threads the service's numeric libraries get for P logical processors.
unsigned helper_thread_count(unsigned processors);

// Test seam: wraps a reader's last step (failing the requests written to the
// service that ended with "helper exited"); the hook gets that step and must
// run it. nullptr restores the plain step.
void set_search_reader_end_hook(std::function<void(const std::function<void()>& drain)> hook);

}  // namespace cv::aisearch
