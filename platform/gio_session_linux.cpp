#include <atomic>

#include "platform/gio_session.h"
#include "platform/lazy_module.h"

namespace cv::platform {

Result<const GioTable*> gio_table() {
    static std::atomic<const GioTable*> loaded{nullptr};
    if (const GioTable* t = loaded.load(std::memory_order_acquire)) return t;
    // The loader keeps its first answer, a failure included.
    auto table = module_table<GioTable>("libcv_gio.so", "cv_gio_table");
    if (!table)
        return fail(table.error().kind == ModuleLoadError::Kind::not_found
                        ? "the desktop bus module " + table.error().detail + " is missing"
                        : "the desktop bus module cannot be loaded: " + table.error().detail);
    loaded.store(*table, std::memory_order_release);
    return *table;
}

}  // namespace cv::platform
