#pragma once
// The GTK + WebKitGTK side of the windows, tray and event loop, built as a
// module that the program loads only when a display exists: the web view's
// libraries cost hundreds of milliseconds to load, which a headless start
// must not pay. Plain function table; both sides are built by this tree
// with the same compiler, so C++ types may cross.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "webview/tray.h"
#include "webview/window.h"

namespace cv::webview {

struct GtkBackend {
    bool (*init)(std::string* error);
    void (*run)();   // the GTK main loop, until quit
    void (*quit)();  // from the main thread
    // Runs the job on the main thread and deletes it; from any thread.
    void (*post)(std::function<void()>* job);

    // A hidden window loading `url`; a close request calls on_close(label).
    void* (*create_window)(const WindowDescription& desc, const std::string& url,
                           void (*on_close)(const std::string& label));
    void (*show_window)(void* window);
    void (*hide_window)(void* window);
    void (*set_zoom)(void* window, double zoom);
    void (*set_min_size)(void* window, int width, int height);
    // The monitor the window is on: full size in physical pixels and scale.
    bool (*monitor_of)(void* window, double* width_px, double* height_px, double* scale);

    void (*create_tray)(const std::string& tooltip, const std::vector<std::string>& ids,
                        const std::vector<std::string>& labels,
                        void (*on_item)(const std::string& id));
    void (*set_tray_labels)(const std::vector<std::string>& labels);
    void (*remove_tray)();
};

// The loaded module's table; none when it cannot be loaded (the reason in
// `error`). Loaded once.
const GtkBackend* gtk_backend(std::string* error = nullptr);

}  // namespace cv::webview

// The module's one export.
extern "C" const cv::webview::GtkBackend* cv_webview_gtk_backend();
