#include <cstdlib>
#include <mutex>

#include "platform/idle.h"
#include "platform/x11_session.h"

namespace cv::platform {

namespace {

struct IdleState {
    std::mutex mu;
    IdleHook hook;
};
IdleState& idle_state() {
    static IdleState s;
    return s;
}

}  // namespace

void set_idle_hook(IdleHook hook) {
    auto& s = idle_state();
    std::lock_guard lock(s.mu);
    s.hook = std::move(hook);
}

std::optional<uint64_t> user_idle_ms() {
    IdleHook hook;
    {
        auto& s = idle_state();
        std::lock_guard lock(s.mu);
        hook = s.hook;
    }
    if (hook) return hook();
    // Without a display (headless runs) there is nothing to ask, and the X11
    // libraries are never loaded.
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return std::nullopt;
    const X11Table* x11 = x11_table();
    return x11 ? x11->idle_ms() : std::nullopt;
}

}  // namespace cv::platform
