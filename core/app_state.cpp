#include "core/app_state.h"

namespace cv {

std::atomic<bool>& suppress_first_show_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<bool>& drag_out_active() {
    static std::atomic<bool> flag{false};
    return flag;
}

namespace {
std::atomic<std::chrono::steady_clock::rep> g_start{0};
std::atomic<bool> g_start_set{false};
}  // namespace

void set_app_start_time(std::chrono::steady_clock::time_point t) {
    if (g_start_set.load()) return;  // write-once
    g_start.store(t.time_since_epoch().count());
    g_start_set.store(true);
}

std::optional<std::chrono::steady_clock::time_point> app_start_time() {
    if (!g_start_set.load()) return std::nullopt;
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(g_start.load()));
}

}  // namespace cv
