#include <mutex>

#include "platform/file_drag.h"

namespace cv::platform {

namespace {
std::mutex& runner_lock() {
    static std::mutex m;
    return m;
}
FileDragRunner& runner_slot() {
    static FileDragRunner r;
    return r;
}
}  // namespace

FileDragOutcome run_file_drag(const std::string& window, const std::string& path) {
    FileDragRunner r;
    {
        std::lock_guard lock(runner_lock());
        r = runner_slot();
    }
    if (!r) return {};
    return r(window, path);
}

void set_file_drag_runner(FileDragRunner runner) {
    std::lock_guard lock(runner_lock());
    runner_slot() = std::move(runner);
}

}  // namespace cv::platform
