#include "cutout/engine_run.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/text.h"
#include "platform/process.h"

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
    EngineRun run;
    platform::SpawnOptions o;
    o.argv.push_back(engine.program.string());
    for (const auto& a : engine.leading) o.argv.push_back(a);
    for (const auto& a : args) o.argv.push_back(a);
    o.env_set = {{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}};
    o.below_normal_priority = true;
    o.pipe_stdout = true;
    o.pipe_stderr = false;
    o.stderr_file = "/dev/null";
    if (engine.program.has_parent_path()) o.cwd = engine.program.parent_path();
    auto child = platform::spawn_process(o);
    if (!child) return run;
    run.started = true;

    const auto deadline = std::chrono::steady_clock::now() + engine_time_limit();
    std::string pending;
    auto take_lines = [&](bool at_end) {
        size_t start = 0;
        for (;;) {
            size_t lf = pending.find('\n', start);
            if (lf == std::string::npos) break;
            std::string_view line(pending.data() + start, lf - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (is_valid_utf8(line)) on_line(line);
            start = lf + 1;
        }
        pending.erase(0, start);
        if (at_end && !pending.empty()) {
            std::string_view line(pending);
            if (line.back() == '\r') line.remove_suffix(1);
            if (is_valid_utf8(line)) on_line(line);
            pending.clear();
        }
    };
    char buf[8192];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            run.timed_out = true;
            break;
        }
        pollfd p{child->stdout_fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        ssize_t n = ::read(child->stdout_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        take_lines(false);
    }
    ::close(child->stdout_fd);
    if (!run.timed_out) {
        take_lines(true);
        // An engine that closed its output but lingers is bound by the same limit.
        while (!platform::try_wait_process(child->pid)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                run.timed_out = true;
                break;
            }
            ::usleep(20 * 1000);
        }
        if (!run.timed_out) return run;
    }
    platform::kill_process_tree(child->pid);
    platform::wait_process(child->pid);
    return run;
}

}  // namespace cv::cutout
