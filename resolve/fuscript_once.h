#pragma once
// One-off Lua runs through Resolve's own script host: the snippet is written
// to davinci/once_N.lua in the data root, run once as "fuscript -l lua
// <file>", and everything it printed comes back as lines. Failure codes:
// "closed", "nofuscript", "disk", "noscript", "timeout". Any thread may call
// it; it blocks for at most the time limit plus the start-up.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace cv::resolve {

Result<std::vector<std::string>> run_fuscript_once(std::string_view snippet);

// Splits a host's output into lines: LF ends a line, every CR at a line's
// end is dropped, invalid UTF-8 becomes U+FFFD, empty lines stay.
std::vector<std::string> output_lines(std::string_view bytes);

// The fixed 15 s limit; tests shorten it.
void set_fuscript_time_limit_for_tests(std::chrono::milliseconds limit);

}  // namespace cv::resolve
