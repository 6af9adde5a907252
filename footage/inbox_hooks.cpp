#include "footage/inbox_hooks.h"

#include <atomic>

namespace cv::footage {

namespace {
std::atomic<void (*)()> g_start{nullptr};
std::atomic<std::optional<bool> (*)()> g_direct{nullptr};
}  // namespace

void set_inbox_hooks(const InboxHooks& hooks) {
    g_start = hooks.start_threads;
    g_direct = hooks.stock_direct;
}

void start_inbox_threads() {
    if (auto f = g_start.load()) f();
}

std::optional<bool> inbox_stock_direct() {
    if (auto f = g_direct.load()) return f();
    return std::nullopt;
}

}  // namespace cv::footage
