#include "footage/preview_hooks.h"

#include <mutex>

namespace cv::footage {

namespace {
std::mutex g_preview_hooks_mutex;
PreviewHooks g_hooks;

PreviewHooks hooks() {
    std::lock_guard lock(g_preview_hooks_mutex);
    return g_hooks;
}
}  // namespace

void set_preview_hooks(const PreviewHooks& h) {
    std::lock_guard lock(g_preview_hooks_mutex);
    g_hooks = h;
}

void preview_wakeup() {
    if (auto f = hooks().wake_worker) f();
}

bool preview_engine_available() {
    auto f = hooks().engine_available;
    return f && f();
}

void start_preview_worker() {
    if (auto f = hooks().start_worker) f();
}

void start_preview_service_guard() {
    if (auto f = hooks().start_service_guard) f();
}

}  // namespace cv::footage
