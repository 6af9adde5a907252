#pragma once
// What every cut-out command looks up the same way: the cut-out folders in
// the data root, the engine, the model files, the download flag and the
// reader of the engine's numeric fields. Pure look-ups, free of locks; any
// thread may call them.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace cv::cutout {

namespace fs = std::filesystem;

// The model's size as published; reported as `total` and `modelSize`.
inline constexpr uint64_t kModelSize = 972'666'916;
inline constexpr const char* kModelName = "cutout_birefnet.onnx";
inline constexpr const char* kUpscaleModelName = "upscale_2x.onnx";

// <data root>/cutout/<sub>, created with its parents; none without a data
// root or when it cannot be made.
std::optional<fs::path> cutout_work_dir(std::string_view sub);

struct Engine {
    fs::path program;
    std::vector<std::string> leading;  // ahead of each run's own arguments
    // The program's own engine (no helper build for this system): it needs
    // no upscale model file of its own.
    bool builtin = false;
};

// In order: CV_CUTOUT_PY (+ CV_CUTOUT_SCRIPT, else the source tree's
// tools/cutout/cutout.py; nothing else is tried when the pair is missing),
// the helper program with _internal/cutout/cutout.py, then the program's
// own engine (corvanta_cutout_engine beside the program, else the build's).
std::optional<Engine> find_cutout_engine();
// Where the own engine is looked for first; an empty path leaves it out.
void set_own_cutout_engine_for_tests(std::optional<fs::path> path);

// <data root>/models (not created).
std::optional<fs::path> cutout_model_dir();
// The model file, only when it exists as a regular file (a folder or a link
// does not count).
std::optional<fs::path> cutout_model_path();
// True while a model download runs (at most one per process).
std::atomic<bool>& cutout_model_busy();

// upscale_2x.onnx beside a developer script, else in _internal/cutout beside
// the engine program; for the own engine, in the data root's models (it runs
// that model on the ONNX runtime).
std::optional<fs::path> upscale_model_path(const Engine& engine);

// Field i trimmed, read as a signed 64-bit decimal (optional sign); 0 when
// missing, empty, not a number or out of range.
int64_t int_field(const std::vector<std::string>& fields, size_t i);

// True when value[key] is a text naming an existing regular file.
bool json_path_exists(const Json& value, std::string_view key);

// 16 lower-case hex digits: SHA-256 of "path|size|mtime_ms", then for each
// of `makers` (the engine program, its script, the model: what made the
// result) "\n<file>|size|mtime_ms", first 8 bytes. A result is found again
// only while the picture and everything that made it are the same.
std::string cutout_job_id(const std::string& path, const std::vector<std::string>& makers = {});

}  // namespace cv::cutout
