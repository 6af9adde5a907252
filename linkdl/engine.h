#pragma once
// The link engine's runs: its command line (output, inputs, --audio,
// --h264, --from/--to), the "P"/"OK"/"ERR" reader with its silence limits,
// and how its end becomes a file or a failure.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linkdl/errors.h"

namespace cv::linkdl {

namespace fs = std::filesystem;

struct MuxSpec {
    fs::path output;
    bool audio_only = false;
    bool recode = false;
    bool cut = false;
    double from = 0;
    double end = 0;
};

// The output, the inputs, then the flags; seconds with three decimals.
std::vector<std::string> link_engine_args(const MuxSpec& spec,
                                          const std::vector<std::string>& inputs);

// From the newest line back, the first with "ERROR" or starting "ERR ";
// else the newest; empty for no lines.
std::string engine_error_line(const std::vector<std::string>& tail);

// The path when it names an existing regular file.
std::optional<fs::path> existing_file_path(const std::optional<std::string>& path);

// One engine run for the item: state "mux" with the stage, the engine's
// progress into the item, its output file or a failure ("no_engine",
// "canceled", "interrupted", "slow", "unknown", "disk", "network").
// `network`: the inputs are addresses the engine reads itself. `duration`
// (the probe's length, 0 when unknown) goes to the program's own engine as
// "--duration", for inputs whose header has none: its progress is a real
// fraction then.
LinkResult<fs::path> run_link_engine(const std::string& item_id,
                                     const std::vector<std::string>& args, const std::string& stage,
                                     bool network, double duration = 0);

// The engine the program carries (Python 3 over Debian's ffmpeg).
std::string_view builtin_link_engine_script();

}  // namespace cv::linkdl
