#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <thread>

#include "platform/line_child.h"
#include "platform/thread_stack.h"

namespace cv::platform {

LinesEnd read_lines(int fd, const LineLimits& limits,
                    const std::function<bool(std::string_view)>& on_line) {
    using clock = std::chrono::steady_clock;
    std::string pending;
    auto quiet_until = [&] {
        return limits.silence ? std::optional(clock::now() + *limits.silence) : std::nullopt;
    };
    auto quiet = quiet_until();
    char buf[8192];
    for (;;) {
        // The wait until the nearer of the two limits; -1 without either.
        int wait = -1;
        auto now = clock::now();
        for (auto [until, end] : {std::pair{limits.deadline, LinesEnd::timed_out},
                                  std::pair{quiet, LinesEnd::silent}}) {
            if (!until) continue;
            if (now >= *until) return end;
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(*until - now).count();
            int cap = static_cast<int>(std::min<int64_t>(ms, INT_MAX));
            wait = wait < 0 ? cap : std::min(wait, cap);
        }
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) continue;
        if (r < 0) break;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        quiet = quiet_until();
        // Only the new bytes are looked through: a long line that comes in
        // many reads is scanned once, not once per read.
        size_t from = pending.size();
        pending.append(buf, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t lf; (lf = pending.find('\n', from)) != std::string::npos;
             start = from = lf + 1) {
            std::string_view line(pending.data() + start, lf - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!on_line(line)) return LinesEnd::stopped;
        }
        pending.erase(0, start);
    }
    // Nothing follows the last line: its answer stops nothing.
    if (!pending.empty()) {
        std::string_view line(pending);
        if (line.back() == '\r') line.remove_suffix(1);
        on_line(line);
    }
    return LinesEnd::ended;
}

LineChildRun run_line_child(const SpawnOptions& options, std::chrono::milliseconds limit,
                            const std::function<void(std::string_view)>& on_line,
                            const std::function<void(int)>& feed) {
    return run_line_child_until(
        options, limit,
        [&](std::string_view line) {
            on_line(line);
            return true;
        },
        feed);
}

LineChildRun run_line_child_until(const SpawnOptions& options, std::chrono::milliseconds limit,
                                  const std::function<bool(std::string_view)>& on_line,
                                  const std::function<void(int)>& feed) {
    LineChildRun run;
    auto child = spawn_process(options);
    if (!child) return run;
    run.started = true;
    std::thread feeder;
    if (child->stdin_fd >= 0) {
        if (feed) {
            try {
                feeder = std::thread([&feed, fd = child->stdin_fd] {
                    install_thread_signal_stack();
                    feed(fd);
                    ::close(fd);
                });
            } catch (...) {
                ::close(child->stdin_fd);  // no thread: the child reads an end
            }
        } else {
            ::close(child->stdin_fd);
        }
    }
    struct Join {
        std::thread& t;
        ~Join() {
            if (t.joinable()) t.join();
        }
    } join{feeder};
    if (child->stderr_fd >= 0) ::close(child->stderr_fd);

    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto end =
        read_lines(child->stdout_fd, {.silence = std::nullopt, .deadline = deadline}, on_line);
    ::close(child->stdout_fd);
    if (end == LinesEnd::stopped) {
        run.stopped = true;
    } else if (end != LinesEnd::timed_out && wait_process_until(child->pid, deadline)) {
        return run;
    } else {
        run.timed_out = true;
    }
    kill_process_tree(child->pid);
    wait_process(child->pid);
    return run;
}

}  // namespace cv::platform
