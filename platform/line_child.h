#pragma once
// A child whose standard output is read line by line, bounded in time: the
// one-shot engines (colour, cut-out) print progress and outcome lines and
// are killed with their whole tree when they outlive their limit.
#include <chrono>
#include <functional>
#include <string_view>

#include "platform/process.h"

namespace cv::platform {

struct LineChildRun {
    bool started = false;    // false: the child could not be started
    bool timed_out = false;  // killed (with its tree) at the limit
};

// Starts the child (standard output must be piped) and hands every output
// line to `on_line`, its "\n" or "\r\n" removed, a last line without one
// included; bytes are passed as they came (no UTF-8 check). Returns once
// the child has ended: by itself, or killed at `limit`, which also bounds a
// child that closed its output but goes on running.
LineChildRun run_line_child(const SpawnOptions& options, std::chrono::milliseconds limit,
                            const std::function<void(std::string_view)>& on_line);

}  // namespace cv::platform
