#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/line_child.h"

namespace cv::platform {

LineChildRun run_line_child(const SpawnOptions& options, std::chrono::milliseconds limit,
                            const std::function<void(std::string_view)>& on_line) {
    LineChildRun run;
    auto child = spawn_process(options);
    if (!child) return run;
    run.started = true;
    if (child->stdin_fd >= 0) ::close(child->stdin_fd);
    if (child->stderr_fd >= 0) ::close(child->stderr_fd);

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string pending;
    auto take_lines = [&](bool at_end) {
        size_t start = 0;
        for (;;) {
            size_t lf = pending.find('\n', start);
            if (lf == std::string::npos) break;
            std::string_view line(pending.data() + start, lf - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            on_line(line);
            start = lf + 1;
        }
        pending.erase(0, start);
        if (at_end && !pending.empty()) {
            std::string_view line(pending);
            if (line.back() == '\r') line.remove_suffix(1);
            on_line(line);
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
        while (!try_wait_process(child->pid)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                run.timed_out = true;
                break;
            }
            ::usleep(20 * 1000);
        }
        if (!run.timed_out) return run;
    }
    kill_process_tree(child->pid);
    wait_process(child->pid);
    return run;
}

}  // namespace cv::platform
