#pragma once
// The colour engine: one sub-command per run as a hidden child process
// ("analyze", "check", "lut"), read through its lines — "P <fraction>"
// (progress, relayed as "color-progress"), "OK [text]", "ERR <code> ...";
// the last OK or ERR line decides. Runs block the calling thread (the
// blocking pool); nothing is kept between runs.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::color {

namespace fs = std::filesystem;

struct ColorEngine {
    fs::path program;
    std::vector<std::string> leading;  // ahead of every sub-command's own arguments
    // The program's own engine: the embedded script is written to `leading[0]`
    // (when its bytes differ) before the run.
    bool builtin = false;
};

// In order: CV_COLOR_PY (+ CV_COLOR_SCRIPT, else the source tree's
// color/engine/cvcolor.py; nothing else is tried when the pair does not
// exist), the helper program with _internal/color/cvcolor.py, then the
// program's own engine: Debian's python3 with the script the program
// carries (<data root>/color/engine/cvcolor.py). A pure look-up.
std::optional<ColorEngine> find_cvcolor();

// Runs one sub-command; success: the text behind "OK", trimmed; failure: the
// first word behind "ERR ", "no_engine" (none found, or it cannot start),
// "timeout" (past the run's time limit; the engine's tree is killed) or
// "unknown" (no OK or ERR line).
Result<std::string> run_cvcolor(const std::vector<std::string>& args, std::string_view tag);

// The engine writes the grade in `params` as a .cube file at `out`.
Status make_color_lut(const Json& params, const fs::path& out);

// The bound on one engine run (default 5 minutes); tests shorten it.
void set_color_engine_time_limit_for_tests(std::chrono::milliseconds limit);

// The script the program carries.
std::string_view builtin_engine_script();

}  // namespace cv::color
