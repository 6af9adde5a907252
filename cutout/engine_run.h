#pragma once
// One run of the cut-out engine as a hidden child (nice 10, standard input
// and standard error on /dev/null, standard output piped), its output read
// line by line. Blocks the calling thread until the child has ended; a run
// past the time limit has its process tree killed.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cutout/foundation.h"

namespace cv::cutout {

struct EngineRun {
    bool started = false;
    bool timed_out = false;
};

// `on_line` gets every line that is valid UTF-8, its "\n" or "\r\n" removed.
EngineRun run_engine_lines(const Engine& engine, const std::vector<std::string>& args,
                           const std::function<void(std::string_view)>& on_line);

// The bound on one engine run (default 10 minutes); the clean-up spares job
// folders younger than it. Tests shorten it.
std::chrono::milliseconds engine_time_limit();
void set_engine_time_limit_for_tests(std::chrono::milliseconds limit);

// "P <number>": the number, 0 when it is not one (may be infinite or NaN).
double progress_value(std::string_view rest);
// The first white-space-separated word, empty when there is none.
std::string first_word(std::string_view text);
// Seconds with one decimal ("3.4").
std::string one_decimal(double seconds);

}  // namespace cv::cutout
