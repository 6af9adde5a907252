#include <atomic>

#include "platform/lazy_module.h"
#include "platform/x11_session.h"

namespace cv::platform {

const X11Table* x11_table() {
    static std::atomic<const X11Table*> loaded{nullptr};
    if (const X11Table* t = loaded.load(std::memory_order_acquire)) return t;
    // The loader keeps its first answer, a failure included.
    auto table = module_table<X11Table>("libcv_x11.so", "cv_x11_table");
    if (!table) return nullptr;
    loaded.store(*table, std::memory_order_release);
    return *table;
}

}  // namespace cv::platform
