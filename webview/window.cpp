#include "webview/window.h"

#include <atomic>
#include <map>
#include <mutex>

#include "core/app_info.h"
#include "webview/app_loop.h"
#include "webview/file_drag_out.h"
#include "webview/gtk_backend.h"
#include "webview/page_server.h"

namespace cv::webview {

namespace {

struct Window {
    WindowDescription desc;
    bool visible = false;
    double zoom = 1.0;
    void* native = nullptr;  // the GTK window, when there is a display
};

// Main thread only, so no lock.
std::map<std::string, Window, std::less<>>& windows() {
    static auto* w = new std::map<std::string, Window, std::less<>>;
    return *w;
}

// Main thread only.
WindowEventHandler& event_handler() {
    static auto* h = new WindowEventHandler;
    return *h;
}

// Read from command threads, written on the main thread.
std::mutex& monitor_mu() {
    static std::mutex mu;
    return mu;
}
std::map<std::string, MonitorGeometry, std::less<>>& monitors() {
    static auto* m = new std::map<std::string, MonitorGeometry, std::less<>>;
    return *m;
}

std::map<std::string, bool, std::less<>>& shown() {
    static auto* m = new std::map<std::string, bool, std::less<>>;
    return *m;
}
void note_shown(const std::string& label, bool visible) {
    std::lock_guard lock(monitor_mu());
    shown()[label] = visible;
}

void refresh_monitor(const std::string& label, void* native) {
    MonitorGeometry g;
    if (!native || !gtk_backend()->monitor_of(native, &g.width_px, &g.height_px, &g.scale)) return;
    std::lock_guard lock(monitor_mu());
    monitors()[label] = g;
}

Window* find(std::string_view label) {
    auto& w = windows();
    auto it = w.find(label);
    return it == w.end() ? nullptr : &it->second;
}

// The display asks to close a window: true lets it go.
bool on_native_close(const std::string& label) {
    WindowEvent e;
    e.kind = WindowEvent::Kind::close_requested;
    e.label = label;
    return deliver_window_event(e);
}

void on_native_drag(const std::string& label, DragKind kind, std::vector<std::string> paths) {
    WindowEvent e;
    e.kind = WindowEvent::Kind::drag;
    e.label = label;
    e.drag = kind;
    e.paths = std::move(paths);
    deliver_window_event(e);
}

const GtkBackend* native(Window* w) {
    return w && w->native ? gtk_backend() : nullptr;
}

}  // namespace

const std::vector<WindowDescription>& program_windows() {
    static const std::vector<WindowDescription> descriptions = [] {
        WindowDescription main;
        main.label = "main";
        main.page = "index.html";
        main.title = kProductName;
        main.width = 1336;
        main.height = 829;
        main.min_size = std::pair{380, 320};
        main.transparent = true;
        main.resizable = true;
        main.in_taskbar = true;
        main.accepts_file_drops = true;

        WindowDescription quick;
        quick.label = "quick";
        quick.page = "quick.html";
        quick.title = kProductName;
        quick.width = 300;
        quick.height = 400;
        quick.transparent = false;
        quick.resizable = false;
        quick.always_on_top = true;
        quick.in_taskbar = false;
        return std::vector<WindowDescription>{main, quick};
    }();
    return descriptions;
}

Status create_windows(const std::vector<WindowDescription>& descriptions) {
    for (const auto& s : descriptions) {
        if (find(s.label)) return fail("окно " + s.label + " уже создано");
        Window w;
        w.desc = s;
        if (event_loop_mode() == DisplayMode::gtk) {
            NativeWindowEvents events;
            events.on_close = on_native_close;
            events.on_drag = on_native_drag;
            w.native = gtk_backend()->create_window(s, page_url(s.page), events);
            refresh_monitor(s.label, w.native);
        }
        windows().emplace(s.label, std::move(w));
    }
    return {};
}

bool window_exists(std::string_view label) {
    return find(label) != nullptr;
}

bool window_visible(std::string_view label) {
    auto* w = find(label);
    return w && w->visible;
}

void show_window(std::string_view label) {
    present_window(label, 0);
}

void present_window(std::string_view label, uint32_t timestamp) {
    auto* w = find(label);
    if (!w) return;
    w->visible = true;
    note_shown(w->desc.label, true);
    if (w->native) {
        gtk_backend()->show_window(w->native, timestamp);
        refresh_monitor(w->desc.label, w->native);
    }
}

void hide_window(std::string_view label) {
    auto* w = find(label);
    if (!w) return;
    w->visible = false;
    note_shown(w->desc.label, false);
    if (w->native) gtk_backend()->hide_window(w->native);
}

Status set_window_zoom(std::string_view label, double zoom) {
    auto* w = find(label);
    if (!w) return fail("нет окна " + std::string(label));
    w->zoom = zoom;
    if (w->native) gtk_backend()->set_zoom(w->native, zoom);
    return {};
}

std::optional<double> window_zoom(std::string_view label) {
    auto* w = find(label);
    if (!w) return std::nullopt;
    return w->zoom;
}

bool window_shown(std::string_view label) {
    std::lock_guard lock(monitor_mu());
    auto it = shown().find(label);
    return it != shown().end() && it->second;
}

void set_window_min_size(std::string_view label, int width, int height) {
    auto* w = find(label);
    if (!w) return;
    w->desc.min_size = std::pair{width, height};
    if (w->native) gtk_backend()->set_min_size(w->native, width, height);
}

std::optional<MonitorGeometry> window_monitor(std::string_view label) {
    std::lock_guard lock(monitor_mu());
    auto it = monitors().find(label);
    if (it == monitors().end()) return std::nullopt;
    return it->second;
}

void set_window_event_handler(WindowEventHandler handler) {
    event_handler() = std::move(handler);
}

bool deliver_window_event(const WindowEvent& event) {
    const auto& handler = event_handler();
    if (event.kind == WindowEvent::Kind::close_requested) {
        bool may_go = handler ? handler(event) : (hide_window(event.label), false);
        if (may_go) {
            auto& all = windows();
            if (auto it = all.find(event.label); it != all.end()) {
                if (it->second.native) gtk_backend()->destroy_window(it->second.native);
                note_shown(event.label, false);
                all.erase(it);
            }
        }
        return may_go;
    }
    if (handler) handler(event);
    return false;
}

std::optional<std::pair<double, double>> pointer_position() {
    if (event_loop_mode() != DisplayMode::gtk) return std::nullopt;
    double x = 0, y = 0;
    if (!gtk_backend()->pointer(&x, &y)) return std::nullopt;
    return std::pair{x, y};
}

std::vector<ScreenMonitor> screen_monitors() {
    if (event_loop_mode() != DisplayMode::gtk) return {};
    return gtk_backend()->monitors();
}

std::optional<ScreenMonitor> monitor_near_window(std::string_view label) {
    auto* w = find(label);
    const GtkBackend* b = native(w);
    ScreenMonitor m;
    if (!b || !b->monitor_near(w->native, &m)) return std::nullopt;
    return m;
}

bool windows_can_be_placed() {
    return event_loop_mode() == DisplayMode::gtk && gtk_backend()->can_place_windows();
}

const std::optional<std::string>& display_gl_renderer() {
    static const std::optional<std::string> name =
        event_loop_mode() == DisplayMode::gtk
            ? std::optional<std::string>(gtk_backend()->gl_renderer())
            : std::nullopt;
    return name;
}

std::optional<double> window_scale(std::string_view label) {
    auto* w = find(label);
    if (!w) return std::nullopt;
    if (const GtkBackend* b = native(w)) return b->window_scale(w->native);
    return 1.0;
}

std::optional<ScreenRect> window_outer_rect(std::string_view label) {
    auto* w = find(label);
    if (!w) return std::nullopt;
    ScreenRect r;
    if (const GtkBackend* b = native(w)) {
        if (!b->outer_rect(w->native, &r)) return std::nullopt;
        return r;
    }
    r.width = w->desc.width;
    r.height = w->desc.height;
    return r;
}

std::optional<ScreenRect> window_inner_rect(std::string_view label) {
    auto* w = find(label);
    if (!w) return std::nullopt;
    ScreenRect r;
    if (const GtkBackend* b = native(w)) {
        if (!b->inner_rect(w->native, &r)) return std::nullopt;
        return r;
    }
    r.width = w->desc.width;
    r.height = w->desc.height;
    return r;
}

void set_window_size(std::string_view label, int width, int height) {
    auto* w = find(label);
    if (!w) return;
    if (const GtkBackend* b = native(w)) {
        b->resize(w->native, width, height);
    } else {
        w->desc.width = width;
        w->desc.height = height;
    }
}

void set_window_position(std::string_view label, int x, int y) {
    auto* w = find(label);
    if (const GtkBackend* b = native(w)) b->move(w->native, x, y);
}

bool window_is_active(std::string_view label) {
    auto* w = find(label);
    const GtkBackend* b = native(w);
    return b && w->visible && b->is_active(w->native);
}

bool window_is_maximized(std::string_view label) {
    auto* w = find(label);
    const GtkBackend* b = native(w);
    return b && b->is_maximized(w->native);
}

bool window_is_minimized(std::string_view label) {
    auto* w = find(label);
    const GtkBackend* b = native(w);
    return b && b->is_minimized(w->native);
}

void minimize_window(std::string_view label) {
    auto* w = find(label);
    if (const GtkBackend* b = native(w)) b->minimize(w->native);
}

void toggle_maximize_window(std::string_view label) {
    auto* w = find(label);
    if (const GtkBackend* b = native(w)) b->toggle_maximize(w->native);
}

void begin_window_move(std::string_view label) {
    auto* w = find(label);
    if (const GtkBackend* b = native(w)) b->begin_move(w->native);
}

void begin_window_file_drag(std::string_view label, const std::string& uri,
                            std::function<void(platform::FileDragOutcome)> done) {
    auto* w = find(label);
    const GtkBackend* b = native(w);
    if (!b) {
        done({});
        return;
    }
    b->drag_file_out(w->native, uri, new std::function<void(bool)>([done](bool dropped) {
                         done({.ran = true, .dropped = dropped});
                     }));
}

void capture_window_picture(std::string_view label,
                            std::function<void(Result<WindowPicture>)> done) {
    auto* w = find(label);
    const GtkBackend* b = native(w);
    if (!b) {
        done(fail(w ? "у окна нет изображения без дисплея" : "нет окна " + std::string(label)));
        return;
    }
    b->snapshot(w->native, new std::function<void(Result<WindowPicture>)>(std::move(done)));
}

void open_file_dialog(std::string_view parent_label, const DialogOptions& options,
                      std::function<void(std::vector<std::string>)> done) {
    if (event_loop_mode() != DisplayMode::gtk) {
        done({});
        return;
    }
    auto* w = find(parent_label);
    gtk_backend()->file_dialog(w ? w->native : nullptr, options,
                               new std::function<void(std::vector<std::string>)>(std::move(done)));
}

}  // namespace cv::webview
