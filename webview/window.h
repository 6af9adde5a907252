#pragma once
// The program's windows. Each is described once (WindowDescription) and created
// hidden; with a display it is a GTK window holding a WebKitGTK view of its
// page, headless it is only its state (visibility, zoom), so the code that
// shows and hides windows runs the same way in both modes.
//
// Main thread only (see app_loop.h), except where a function says otherwise.
#include <cstdint>
#include <functional>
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

// ---- geometry (physical pixels), main thread --------------------------

struct ScreenRect {
    bool operator==(const ScreenRect&) const = default;
    double x = 0, y = 0, width = 0, height = 0;
};
struct ScreenMonitor {
    ScreenRect geometry;
    ScreenRect work_area;  // without panels and docks
    double scale = 1.0;
    bool primary = false;
};

// None headless, and on displays that don't tell (Wayland).
std::optional<std::pair<double, double>> pointer_position();
std::vector<ScreenMonitor> screen_monitors();
// The monitor the window mostly lies on; none headless.
std::optional<ScreenMonitor> monitor_near_window(std::string_view label);
// False headless and where the display server places windows (Wayland).
bool windows_can_be_placed();
// The name of the GL renderer this display's windows draw with (what a
// page's WebGL runs on, where the web view hides it from the page): empty
// when no GL context opens, none headless. Main thread; asked once.
const std::optional<std::string>& display_gl_renderer();

std::optional<double> window_scale(std::string_view label);
// Outer (frame included) and inner (client area) rectangles; headless the
// described size at the origin.
std::optional<ScreenRect> window_outer_rect(std::string_view label);
std::optional<ScreenRect> window_inner_rect(std::string_view label);
void set_window_size(std::string_view label, int width, int height);  // logical
void set_window_position(std::string_view label, int x, int y);       // physical

// Shows, raises and focuses with the time of the user action (0: now).
void present_window(std::string_view label, uint32_t timestamp);
// Has the keyboard focus (the foreground window); false headless.
bool window_is_active(std::string_view label);
bool window_is_maximized(std::string_view label);
bool window_is_minimized(std::string_view label);
void minimize_window(std::string_view label);
void toggle_maximize_window(std::string_view label);
void begin_window_move(std::string_view label);

// The window's page as pixels: BGRA, 4 bytes a pixel, rows top-down.
struct WindowPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> bgra;
};
// Answers on the main thread; fails headless.
void capture_window_picture(std::string_view label,
                            std::function<void(Result<WindowPicture>)> done);

// ---- dialogs ------------------------------------------------------------

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};
struct DialogOptions {
    bool directory = false;
    bool multiple = false;
    bool save = false;
    std::string title;
    std::string default_path;
    std::vector<DialogFilter> filters;
};
// A file or folder chooser over the window; `done` gets the chosen paths
// (empty: cancelled) on the main thread. Headless there is no chooser:
// cancelled at once.
void open_file_dialog(std::string_view parent_label, const DialogOptions& options,
                      std::function<void(std::vector<std::string>)> done);

// ---- window events ------------------------------------------------------

enum class DragKind { hover, drop, cancel };

struct WindowEvent {
    enum class Kind { close_requested, drag } kind = Kind::close_requested;
    std::string label;
    DragKind drag = DragKind::hover;
    std::vector<std::string> paths;
};
// Called on the main thread for every window event. For a close request
// the answer says whether the window may go (true: it is destroyed);
// without a handler the window hides (the program's windows live for the
// whole process).
using WindowEventHandler = std::function<bool(const WindowEvent&)>;
void set_window_event_handler(WindowEventHandler handler);
// The same road the display's events take (tests, headless).
bool deliver_window_event(const WindowEvent& event);

}  // namespace cv::webview
