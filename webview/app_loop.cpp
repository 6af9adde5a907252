#include "webview/app_loop.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "core/log.h"
#include "webview/gtk_backend.h"

namespace cv::webview {

namespace {

struct Loop {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    bool quit = false;
    DisplayMode mode = DisplayMode::headless;
};
Loop& loop() {
    static Loop* l = new Loop;  // posted to from threads that outlive statics
    return *l;
}

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

}  // namespace

DisplayMode detect_display_mode() {
    return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY") ? DisplayMode::gtk
                                                            : DisplayMode::headless;
}

bool init_event_loop(DisplayMode mode, std::string* error) {
    auto& l = loop();
    if (mode == DisplayMode::headless) return true;
    const GtkBackend* gtk = gtk_backend(error);
    if (!gtk || !gtk->init(error)) return false;
    // Jobs posted before the loop existed (a second start that came early)
    // move over to GTK's loop.
    std::lock_guard lock(l.mu);
    l.mode = mode;
    for (auto& job : l.jobs) gtk->post(new std::function<void()>(std::move(job)));
    l.jobs.clear();
    if (l.quit) gtk->post(new std::function<void()>([] { gtk_backend()->quit(); }));
    return true;
}

DisplayMode event_loop_mode() {
    std::lock_guard lock(loop().mu);
    return loop().mode;
}

void post_to_main(std::function<void()> job) {
    auto& l = loop();
    {
        std::lock_guard lock(l.mu);
        if (l.mode != DisplayMode::gtk) {
            l.jobs.push_back(std::move(job));
            l.cv.notify_one();
            return;
        }
    }
    gtk_backend()->post(new std::function<void()>(std::move(job)));
}

void run_event_loop(const std::function<void()>& on_exit) {
    auto& l = loop();
    if (event_loop_mode() == DisplayMode::gtk) {
        gtk_backend()->run();
    } else {
        std::unique_lock lock(l.mu);
        for (;;) {
            l.cv.wait(lock, [&] { return l.quit || !l.jobs.empty(); });
            if (l.jobs.empty()) break;  // quit, and nothing left to run
            auto job = std::move(l.jobs.front());
            l.jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }
    if (on_exit) on_exit();
}

void quit_event_loop() {
    auto& l = loop();
    {
        std::lock_guard lock(l.mu);
        l.quit = true;
        if (l.mode != DisplayMode::gtk) {
            l.cv.notify_one();
            return;
        }
    }
    post_to_main([] { gtk_backend()->quit(); });
}

namespace {
int g_signal_pipe[2] = {-1, -1};

// Async-signal-safe: only a write to the pipe; the watcher thread does the rest.
void on_termination_signal(int) {
    char c = 1;
    ssize_t n = ::write(g_signal_pipe[1], &c, 1);
    (void)n;
}
}  // namespace

void route_termination_signals_to_loop() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
        std::thread([] {
            install_thread_signal_stack();
            char c;
            for (;;) {
                ssize_t n = ::read(g_signal_pipe[0], &c, 1);
                if (n == 1)
                    quit_event_loop();
                else if (n < 0 && errno != EINTR)
                    return;
            }
        }).detach();
        struct sigaction sa {};
        sa.sa_handler = on_termination_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &sa, nullptr);
        ::sigaction(SIGINT, &sa, nullptr);
    });
}

}  // namespace cv::webview
