#include "webview/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>

#include "core/app_info.h"
#include "webview/app_loop.h"
#include "webview/page_server.h"

namespace cv::webview {

namespace {

struct Window {
    WindowSpec spec;
    bool visible = false;
    double zoom = 1.0;
    GtkWidget* gtk = nullptr;
    WebKitWebView* view = nullptr;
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

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* label = static_cast<std::string*>(data);
    if (auto h = g_close_handler.load(); h && h(*label)) return TRUE;
    hide_window(*label);
    return TRUE;  // never destroyed: hidden until shown again
}

void build_gtk(Window& w) {
    const auto& s = w.spec;
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), s.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), s.width, s.height);
    gtk_window_set_decorated(GTK_WINDOW(win), s.decorated);
    gtk_window_set_resizable(GTK_WINDOW(win), s.resizable);
    gtk_window_set_keep_above(GTK_WINDOW(win), s.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), !s.in_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(win), TRUE);
    gtk_window_set_focus_on_map(GTK_WINDOW(win), s.focus_on_create);
    if (!s.resizable) gtk_widget_set_size_request(win, s.width, s.height);
    if (s.min_size) {
        GdkGeometry g{};
        g.min_width = s.min_size->first;
        g.min_height = s.min_size->second;
        gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    if (s.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(win);
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
        gtk_widget_set_app_paintable(win, TRUE);
    }
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    if (s.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    g_signal_connect_data(win, "delete-event", G_CALLBACK(on_delete), new std::string(s.label),
                          [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); },
                          GConnectFlags(0));
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, page_url(s.page).c_str());
    w.gtk = win;
    w.view = view;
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
        if (event_loop_mode() == DisplayMode::gtk) build_gtk(w);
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
    if (w->gtk) {
        gtk_widget_show(w->gtk);
        gtk_window_present(GTK_WINDOW(w->gtk));
    }
}

void hide_window(std::string_view label) {
    auto* w = find(label);
    if (!w) return;
    w->visible = false;
    if (w->gtk) gtk_widget_hide(w->gtk);
}

Status set_window_zoom(std::string_view label, double zoom) {
    auto* w = find(label);
    if (!w) return fail("нет окна " + std::string(label));
    w->zoom = zoom;
    if (w->view) webkit_web_view_set_zoom_level(w->view, zoom);
    return {};
}

std::optional<double> window_zoom(std::string_view label) {
    auto* w = find(label);
    if (!w) return std::nullopt;
    return w->zoom;
}

void set_close_handler(CloseHandler handler) { g_close_handler.store(handler); }

}  // namespace cv::webview
