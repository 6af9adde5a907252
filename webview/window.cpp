#include "webview/window.h"

#include <atomic>
#include <map>

#include "core/app_info.h"
#include "webview/app_loop.h"
#include "webview/gtk_backend.h"
#include "webview/page_server.h"

namespace cv::webview {

namespace {

struct Window {
    WindowSpec spec;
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

const std::vector<WindowSpec>& program_windows() {
    static const std::vector<WindowSpec> specs = [] {
        WindowSpec main;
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

        WindowSpec quick;
        quick.label = "quick";
        quick.page = "quick.html";
        quick.title = kProductName;
        quick.width = 300;
        quick.height = 400;
        quick.transparent = false;
        quick.resizable = false;
        quick.always_on_top = true;
        quick.in_taskbar = false;
        return std::vector<WindowSpec>{main, quick};
    }();
    return specs;
}

Status create_windows(const std::vector<WindowSpec>& specs) {
    for (const auto& s : specs) {
        if (find(s.label)) return fail("окно " + s.label + " уже создано");
        Window w;
        w.spec = s;
        if (event_loop_mode() == DisplayMode::gtk)
            w.native = gtk_backend()->create_window(s, page_url(s.page), on_close_request);
        windows().emplace(s.label, std::move(w));
    }
    return {};
}

bool window_exists(std::string_view label) { return find(label) != nullptr; }

bool window_visible(std::string_view label) {
    auto* w = find(label);
    return w && w->visible;
}

void show_window(std::string_view label) {
    auto* w = find(label);
    if (!w) return;
    w->visible = true;
    if (w->native) gtk_backend()->show_window(w->native);
}

void hide_window(std::string_view label) {
    auto* w = find(label);
    if (!w) return;
    w->visible = false;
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

void set_close_handler(CloseHandler handler) { g_close_handler.store(handler); }

}  // namespace cv::webview
