#pragma once
// The subtitle and music features' road to the Resolve timeline: one task
// through the bridge with "busy" retried, and the five timeline operations.
// Both block the calling thread (never the window thread).
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace cv::subs {

// Sends one bridge task; "busy" is retried every 250 ms for up to 15 s;
// "no_answer" comes back as "offline" and "no_project" as "no_timeline".
Result<Json> run_subs_bridge_op(std::string_view task, const Json& fields);

// The operations `timeline`, `frame`, `place`, `titles`, `remove`; any
// other name answers "bad_cmd".
Result<Json> subs_bridge_call(std::string_view op, const Json& args);

// The bridge task call itself (resolve's run_bridge_task by default), and
// the retry timing; tests replace them to play busy or offline bridges.
using BridgeTaskFn = std::function<Result<Json>(std::string_view task, const Json& fields)>;
void set_bridge_task_for_tests(BridgeTaskFn fn);
struct BridgeRetry {
    std::chrono::milliseconds every{250};
    std::chrono::milliseconds for_at_most{15000};
};
void set_bridge_retry_for_tests(BridgeRetry retry);

// Halves away from zero; not finite stays as it is.
double round_half_away(double v);

// A span in seconds, or in frames of another rate, as whole timeline frames
// (`scale` timeline frames to its unit): its start and its end are rounded,
// never its length, so spans that abut stay abutting; at least one frame;
// cut at `end` (frames from the timeline's start) when given. None when
// nothing of it lies before the end. Not finite stays not finite.
struct TimelineSpan {
    double frame = 0, frames = 1;
};
std::optional<TimelineSpan> timeline_span(double start, double length, double scale,
                                          std::optional<double> end);

}  // namespace cv::subs
