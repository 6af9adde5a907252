#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <cstdlib>
#include <mutex>

#include "platform/idle.h"

namespace cv::platform {

namespace {

struct IdleState {
    std::mutex mu;
    IdleHook hook;
    Display* display = nullptr;
    bool tried = false;
    bool has_extension = false;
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
    auto& s = idle_state();
    std::lock_guard lock(s.mu);
    if (s.hook) return s.hook();
    // One connection for the process, opened on first use; without a display
    // (headless runs) there is nothing to ask.
    if (!s.tried) {
        s.tried = true;
        const char* name = std::getenv("DISPLAY");
        if (name && *name) s.display = XOpenDisplay(nullptr);
        if (s.display) {
            int event_base = 0, error_base = 0;
            s.has_extension = XScreenSaverQueryExtension(s.display, &event_base, &error_base) != 0;
        }
    }
    if (!s.display || !s.has_extension) return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return std::nullopt;
    std::optional<uint64_t> idle;
    if (XScreenSaverQueryInfo(s.display, DefaultRootWindow(s.display), info) != 0)
        idle = info->idle;
    XFree(info);
    return idle;
}

}  // namespace cv::platform
