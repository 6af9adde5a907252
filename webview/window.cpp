#include "webview/window.h"

#include <atomic>
#include <map>
#include <mutex>

#include "core/app_info.h"
#include "webview/app_loop.h"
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

std::atomic<CloseHandler> g_close_handler{nullptr};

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

void on_close_request(const std::string& label) {
    if (auto h = g_close_handler.load(); h && h(label)) return;
    hide_window(label);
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
            w.native = gtk_backend()->create_window(s, page_url(s.page), on_close_request);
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
    auto* w = find(label);
    if (!w) return;
    w->visible = true;
    note_shown(w->desc.label, true);
    if (w->native) {
        gtk_backend()->show_window(w->native);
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

void set_close_handler(CloseHandler handler) {
    g_close_handler.store(handler);
}

}  // namespace cv::webview
