#pragma once
// A child whose standard output is read line by line, bounded in time: the
// one-shot engines (colour, cut-out) print progress and outcome lines and
// are killed with their whole tree when they outlive their limit. The
// engines whose caller keeps the child (subtitles, music) read its output
// with `read_lines`.
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/process.h"

namespace cv::platform {

enum class LinesEnd {
    ended,      // the output closed
    stopped,    // `on_line` answered false
    silent,     // no byte for `silence`
    timed_out,  // `deadline` passed
};

struct LineLimits {
    std::optional<std::chrono::milliseconds> silence;               // none: wait for ever
    std::optional<std::chrono::steady_clock::time_point> deadline;  // none: no end
};

// Reads `fd` (left open) line by line: every line goes to `on_line` with
// its "\n" or "\r\n" removed, bytes as they came; a last line without
// "\n" only when the output closed. `on_line` answers false to stop
// (the last line's answer changes nothing: the output has ended).
LinesEnd read_lines(int fd, const LineLimits& limits,
                    const std::function<bool(std::string_view)>& on_line);

struct LineChildRun {
    bool started = false;    // false: the child could not be started
    bool timed_out = false;  // killed (with its tree) at the limit
    bool stopped = false;    // ended (with its tree) once `on_line` answered false
};

// Starts the child (standard output must be piped) and hands every output
// line to `on_line`, its "\n" or "\r\n" removed, a last line without one
// included; bytes are passed as they came (no UTF-8 check). Returns once
// the child has ended: by itself, or killed at `limit`, which also bounds a
// child that closed its output but goes on running.
// With `options.pipe_stdin` and a `feed`, `feed` runs on a thread of its own
// with the child's standard input, which is closed once it returns (the
// child reads its end there); it must return by itself, and a write to a
// child that has gone fails with EPIPE (SIGPIPE is held back meanwhile).
LineChildRun run_line_child(const SpawnOptions& options, std::chrono::milliseconds limit,
                            const std::function<void(std::string_view)>& on_line,
                            const std::function<void(int)>& feed = {});

// The same, for a child whose output says when all that is wanted of it has
// come: once `on_line` answers false the child is ended with its tree, not
// waited for (what it does after its answer, its own clean-up above all,
// is no one's wait).
LineChildRun run_line_child_until(const SpawnOptions& options, std::chrono::milliseconds limit,
                                  const std::function<bool(std::string_view)>& on_line,
                                  const std::function<void(int)>& feed = {});

}  // namespace cv::platform
