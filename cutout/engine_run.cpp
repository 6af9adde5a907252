#include "cutout/engine_run.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/folders.h"
#include "core/text.h"
#include "modules/helper.h"
#include "platform/line_child.h"
#include "platform/onnx_engine.h"

namespace cv::cutout {

namespace {
std::atomic<int64_t> g_limit_ms{10 * 60 * 1000};
}

std::chrono::milliseconds engine_time_limit() {
    return std::chrono::milliseconds(g_limit_ms.load());
}

void set_engine_time_limit_for_tests(std::chrono::milliseconds limit) {
    g_limit_ms = limit.count();
}

double progress_value(std::string_view rest) {
    std::string text(trim_space(rest));
    if (text.empty()) return 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return 0;
    return v;
}

std::string first_word(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_ascii_space(text[i])) ++i;
    return std::string(text.substr(start, i - start));
}

std::string one_decimal(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", seconds);
    return buf;
}

EngineRun run_engine_lines(const Engine& engine, const std::vector<std::string>& args,
                           const std::function<void(std::string_view)>& on_line) {
    auto o = modules::engine_line_options(engine.program, engine.leading, args, true);
    // The learned cut runs the ONNX runtime: what it keeps stays in ours.
    if (auto root = studio_data_dir())
        o.env_set.merge(platform::onnx_engine_env(*root / "onnx_cache"));
    auto run = platform::run_line_child(o, engine_time_limit(), [&](std::string_view line) {
        if (is_valid_utf8(line)) on_line(line);
    });
    return EngineRun{run.started, run.timed_out};
}

}  // namespace cv::cutout
