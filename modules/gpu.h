#pragma once
// The NVIDIA card, from the driver's query tool "nvidia-smi" (run from PATH
// with a time-out). Name and total memory are queried once per run and kept,
// a failure included; free memory is queried at every call.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace cv::modules {

struct GpuInfo {
    std::string gpu;
    double vram = 0;  // GiB, one decimal
};

inline auto json_record(GpuInfo*) {
    using namespace cv::json;
    return record<GpuInfo>("GpuInfo", field("gpu", &GpuInfo::gpu), field("vram", &GpuInfo::vram));
}

// Answers the tool's standard output for these arguments, none when it could
// not run, failed or timed out. Tests replace it.
using GpuToolRunner = std::function<std::optional<std::string>(const std::vector<std::string>&)>;
void set_gpu_tool_runner(GpuToolRunner runner);
// How long the real tool may run before it is killed (15 s; tests shorten it).
void set_gpu_tool_timeout(std::chrono::milliseconds timeout);
void reset_gpu_cache_for_test();

// Pure parts of the queries, on the tool's output.
std::optional<GpuInfo> parse_gpu_name_total(std::string_view output);
std::optional<double> parse_gpu_free(std::string_view output);

// Runs the query tool the first time (one query at a time; later callers
// wait for it), then answers what it found.
std::optional<GpuInfo> gpu_info_cached();
// What the first query found, without running it: none while it has not
// answered yet (a command thread must not wait for a hung driver).
std::optional<std::optional<GpuInfo>> gpu_info_if_known();
Json gpu_info_json();
// Free memory of the first card in GiB, null when unknown.
Json gpu_free_json();

}  // namespace cv::modules
