#pragma once
// Where the preview engine lies. In this order: a developer's interpreter
// and script (CV_FOOT_PY, CV_FOOT_SCRIPT); the helper program's "fprev"
// mode; the engine this program carries (fprev.py on Python 3 with
// ffmpeg and ffprobe, written out into the data root when it starts).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace cv::previews {

namespace fs = std::filesystem;

struct PreviewEngine {
    fs::path program;
    std::vector<std::string> args;
    std::optional<fs::path> workdir;
    // The carried script: `args[0]` is where start_preview_service writes it.
    bool carried = false;
};

// No side effects; any thread, any time.
std::optional<PreviewEngine> find_preview_engine();

// The carried engine's script.
std::string_view carried_engine_script();
// Writes the carried script to `path` unless it already holds these bytes.
Status write_carried_engine(const fs::path& path);

// The first executable `name` on PATH; none when PATH has none.
std::optional<fs::path> find_on_path(std::string_view name);

}  // namespace cv::previews
