#include "webview/gtk_backend.h"

#include <atomic>

#include "platform/lazy_module.h"

namespace cv::webview {

const GtkBackend* gtk_backend(std::string* error) {
    // Every post to the main loop asks: no lock once loaded.
    static std::atomic<const GtkBackend*> loaded{nullptr};
    if (const GtkBackend* b = loaded.load(std::memory_order_acquire)) return b;
    auto table =
        platform::module_table<GtkBackend>("libcv_webview_gtk.so", "cv_webview_gtk_backend");
    if (table) {
        loaded.store(*table, std::memory_order_release);
        return *table;
    }
    if (error) {
        switch (table.error().kind) {
            case platform::ModuleLoadError::Kind::not_found:
                *error = "модуль окон не найден";
                break;
            case platform::ModuleLoadError::Kind::no_entry:
                *error = "в модуле окон нет точки входа";
                break;
            default:
                *error = table.error().detail;
        }
    }
    return nullptr;
}

}  // namespace cv::webview
