#include "webview/gtk_backend.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "platform/process.h"

namespace cv::webview {

namespace {

// Beside the program first (an installed layout), then where the build put it.
std::vector<std::filesystem::path> module_candidates() {
    std::vector<std::filesystem::path> out;
    if (auto exe = platform::running_program_path())
        out.push_back(exe->parent_path() / "libcv_webview_gtk.so");
#ifdef CV_WEBVIEW_GTK_MODULE
    out.emplace_back(CV_WEBVIEW_GTK_MODULE);
#endif
    return out;
}

}  // namespace

const GtkBackend* gtk_backend(std::string* error) {
    static std::once_flag once;
    static const GtkBackend* backend = nullptr;
    static std::string why;
    std::call_once(once, [] {
        why = "модуль окон не найден";
        for (const auto& path : module_candidates()) {
            std::error_code ec;
            if (!std::filesystem::exists(path, ec)) continue;
            void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                const char* e = ::dlerror();
                why = e ? e : "dlopen failed";
                continue;
            }
            using Entry = const GtkBackend* (*)();
            auto entry = reinterpret_cast<Entry>(::dlsym(handle, "cv_webview_gtk_backend"));
            if (entry && (backend = entry())) return;
            why = "в модуле окон нет точки входа";
        }
    });
    if (!backend && error) *error = why;
    return backend;
}

}  // namespace cv::webview
