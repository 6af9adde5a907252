#include "modules/gpu.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/text.h"
#include "platform/process.h"

namespace cv::modules {

namespace {

std::atomic<std::chrono::milliseconds::rep>& tool_timeout_ms() {
    static std::atomic<std::chrono::milliseconds::rep> ms{15000};
    return ms;
}

std::optional<std::string> run_nvidia_smi(const std::vector<std::string>& args) {
    platform::SpawnOptions options;
    options.argv = {"nvidia-smi"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.below_normal_priority = false;
    options.pipe_stdin = false;
    // A hung driver must not hold a pool thread for ever.
    auto r = platform::run_process(options, std::chrono::milliseconds(tool_timeout_ms().load()));
    if (!r || r->timed_out || r->exit_code != 0) return std::nullopt;
    return r->out;
}

struct Cells {
    std::mutex mutex;
    std::mutex query;  // held while the first query runs
    GpuToolRunner runner;
    std::optional<std::optional<GpuInfo>> cached;
};
Cells& cells() {
    static Cells c;
    return c;
}

std::optional<std::string> run_tool(const std::vector<std::string>& args) {
    GpuToolRunner runner;
    {
        std::lock_guard lock(cells().mutex);
        runner = cells().runner;
    }
    return runner ? runner(args) : run_nvidia_smi(args);
}

std::optional<std::string_view> first_line(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.size() < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::optional<double> parse_number(std::string_view text) {
    std::string s(trim_space(text));
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

double gib_one_decimal(double mib) {
    return std::round(mib / 1024.0 * 10.0) / 10.0;
}

std::optional<GpuInfo> query_name_total() {
    auto out = run_tool({"--query-gpu=name,memory.total", "--format=csv,noheader,nounits"});
    if (!out) return std::nullopt;
    return parse_gpu_name_total(utf8_lossy(*out));
}

}  // namespace

void set_gpu_tool_runner(GpuToolRunner runner) {
    std::lock_guard lock(cells().mutex);
    cells().runner = std::move(runner);
}

void set_gpu_tool_timeout(std::chrono::milliseconds timeout) {
    tool_timeout_ms().store(timeout.count());
}

void reset_gpu_cache_for_test() {
    std::lock_guard lock(cells().mutex);
    cells().cached.reset();
}

std::optional<GpuInfo> parse_gpu_name_total(std::string_view output) {
    auto line = first_line(output);
    if (!line) return std::nullopt;
    size_t comma = line->find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view name = trim_space(line->substr(0, comma));
    while (name.starts_with("NVIDIA ")) name.remove_prefix(7);
    while (name.starts_with("GeForce ")) name.remove_prefix(8);
    auto total = parse_number(line->substr(comma + 1));
    if (!total) return std::nullopt;
    return GpuInfo{std::string(name), gib_one_decimal(*total)};
}

std::optional<double> parse_gpu_free(std::string_view output) {
    auto line = first_line(output);
    if (!line) return std::nullopt;
    auto free = parse_number(*line);
    if (!free) return std::nullopt;
    return gib_one_decimal(*free);
}

std::optional<GpuInfo> gpu_info_cached() {
    if (auto known = gpu_info_if_known()) return *known;
    std::lock_guard running(cells().query);
    if (auto known = gpu_info_if_known()) return *known;
    auto outcome = query_name_total();
    std::lock_guard lock(cells().mutex);
    if (!cells().cached) cells().cached = outcome;
    return *cells().cached;
}

std::optional<std::optional<GpuInfo>> gpu_info_if_known() {
    std::lock_guard lock(cells().mutex);
    return cells().cached;
}

Json gpu_info_json() {
    auto info = gpu_info_cached();
    if (!info) return nullptr;
    return json::to_json(*info);
}

Json gpu_free_json() {
    auto out = run_tool({"--query-gpu=memory.free", "--format=csv,noheader,nounits"});
    if (!out) return nullptr;
    auto free = parse_gpu_free(utf8_lossy(*out));
    if (!free) return nullptr;
    return *free;
}

}  // namespace cv::modules
