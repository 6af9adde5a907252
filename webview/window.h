#pragma once
// The program's windows. Each is described once (WindowDescription) and created
// hidden; with a display it is a GTK window holding a WebKitGTK view of its
// page, headless it is only its state (visibility, zoom), so the code that
// shows and hides windows runs the same way in both modes.
//
// Main thread only (see app_loop.h), except where a function says otherwise.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace cv::webview {

struct WindowDescription {
    std::string label;  // "main", "quick"
    std::string page;   // asset key of the page: "index.html"
    std::string title;
    int width = 0, height = 0;  // logical pixels
    std::optional<std::pair<int, int>> min_size;
    bool decorated = false;  // system frame and title bar
    bool transparent = false;
    bool resizable = true;
    bool always_on_top = false;
    bool in_taskbar = true;
    bool accepts_file_drops = false;
    bool focus_on_create = true;
};

// "main" and "quick", as the program shows them.
const std::vector<WindowDescription>& program_windows();

// Creates every window hidden, each loading `page_url(desc.page)`.
Status create_windows(const std::vector<WindowDescription>& descriptions);

bool window_exists(std::string_view label);
bool window_visible(std::string_view label);
// The same from any thread (the ping reports whether the main window shows).
bool window_shown(std::string_view label);
void show_window(std::string_view label);  // shows, raises and focuses
void hide_window(std::string_view label);
Status set_window_zoom(std::string_view label, double zoom);
std::optional<double> window_zoom(std::string_view label);

// The window's minimum size in logical pixels; it grows to it when smaller.
void set_window_min_size(std::string_view label, int width, int height);

// The monitor a window was last shown on (physical pixels and scale).
// Safe from any thread: kept up to date on the main thread when the window
// is created and shown. None headless or before the first query.
struct MonitorGeometry {
    bool operator==(const MonitorGeometry&) const = default;
    double width_px = 0, height_px = 0, scale = 1.0;
};
std::optional<MonitorGeometry> window_monitor(std::string_view label);

// What a close request of the window manager does; without a handler the
// window hides (the program's windows live for the whole process).
using CloseHandler = bool (*)(std::string_view label);  // true: handled
void set_close_handler(CloseHandler handler);

}  // namespace cv::webview
