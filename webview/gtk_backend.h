#pragma once
// The GTK + WebKitGTK side of the windows, tray and event loop, built as a
// module that the program loads only when a display exists: the web view's
// libraries cost hundreds of milliseconds to load, which a headless start
// must not pay. Plain function table; both sides are built by this tree
// with the same compiler, so C++ types may cross.
//
// Coordinates crossing this table are physical pixels (device pixels); the
// module converts to and from GDK's scaled units.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "webview/tray.h"
#include "webview/window.h"

namespace cv::webview {

// What the module reports of a window: close requests and file drags.
struct NativeWindowEvents {
    // True: the window may go (the module destroys it); false: it stays.
    std::function<bool(const std::string& label)> on_close;
    std::function<void(const std::string& label, DragKind kind, std::vector<std::string> paths)>
        on_drag;
};

struct GtkBackend {
    bool (*init)(std::string* error);
    void (*run)();   // the GTK main loop, until quit
    void (*quit)();  // from the main thread
    // Runs the job on the main thread and deletes it; from any thread.
    void (*post)(std::function<void()>* job);

    // A hidden window loading `url`.
    void* (*create_window)(const WindowDescription& desc, const std::string& url,
                           const NativeWindowEvents& events);
    void (*destroy_window)(void* window);
    // Shows, raises and focuses; `timestamp` is the X server time of the
    // user action that asked for it (0: now).
    void (*show_window)(void* window, uint32_t timestamp);
    void (*hide_window)(void* window);
    void (*set_zoom)(void* window, double zoom);
    void (*set_min_size)(void* window, int width, int height);  // logical
    // The monitor the window is on: full size in physical pixels and scale.
    bool (*monitor_of)(void* window, double* width_px, double* height_px, double* scale);

    // Every monitor, physical pixels; the primary one marked.
    std::vector<ScreenMonitor> (*monitors)();
    // The monitor nearest to the window (the one it mostly lies on).
    bool (*monitor_near)(void* window, ScreenMonitor* out);
    bool (*pointer)(double* x, double* y);
    // False where the display server places windows itself (Wayland).
    bool (*can_place_windows)();
    double (*window_scale)(void* window);
    bool (*outer_rect)(void* window, ScreenRect* out);    // frame included
    bool (*inner_rect)(void* window, ScreenRect* out);    // the client area
    void (*resize)(void* window, int width, int height);  // logical
    void (*move)(void* window, int x, int y);             // physical
    bool (*is_active)(void* window);                      // has the keyboard focus
    bool (*is_maximized)(void* window);
    bool (*is_minimized)(void* window);
    void (*minimize)(void* window);
    void (*toggle_maximize)(void* window);
    // Starts a window move with the pointer (the title bar's drag area).
    void (*begin_move)(void* window);
    // The page's picture: BGRA rows, top-down; called back on the main thread.
    void (*snapshot)(void* window, std::function<void(Result<WindowPicture>)>* done);
    // A file or folder chooser; the chosen paths (none: cancelled), on the
    // main thread.
    void (*file_dialog)(void* parent, const DialogOptions& options,
                        std::function<void(std::vector<std::string>)>* done);

    // The tray icon: a StatusNotifierItem of the program's own on the
    // session bus. `icon_png` is the picture (empty: a theme icon).
    void (*create_tray)(const std::string& tooltip, const std::string& icon_png,
                        const std::vector<std::string>& ids, const std::vector<std::string>& labels,
                        void (*on_event)(const std::string& kind, const std::string& id));
    void (*set_tray_labels)(const std::vector<std::string>& labels);
    void (*remove_tray)();

    // Drags the file named by `uri` (a file:// address) out of the window,
    // from the pointer while button 1 is down to where it goes up; Escape
    // cancels. `done` gets whether a target took it, on the main thread,
    // once the drag has ended (false at once when the button is up).
    void (*drag_file_out)(void* window, const std::string& uri,
                          std::function<void(bool dropped)>* done);

    // The name of the renderer a GL context of this display gets
    // (GL_RENDERER, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)"); empty when no
    // GL context opens.
    std::string (*gl_renderer)();
};

// The loaded module's table; none when it cannot be loaded (the reason in
// `error`). Loaded once.
const GtkBackend* gtk_backend(std::string* error = nullptr);

}  // namespace cv::webview

// The module's one export.
extern "C" const cv::webview::GtkBackend* cv_webview_gtk_backend();
