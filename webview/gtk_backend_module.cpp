// The GTK module (see gtk_backend.h). Main thread only, except post.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "core/app_info.h"
#include "webview/gtk_backend.h"

namespace {

using cv::webview::GtkBackend;
using cv::webview::WindowDescription;

bool init(std::string* error) {
    if (!gtk_init_check(nullptr, nullptr)) {
        if (error) *error = "не удалось открыть дисплей";
        return false;
    }
    return true;
}

void run() {
    gtk_main();
}
void quit() {
    gtk_main_quit();
}

gboolean run_posted(gpointer data) {
    auto* job = static_cast<std::function<void()>*>(data);
    (*job)();
    delete job;
    return G_SOURCE_REMOVE;
}
void post(std::function<void()>* job) {
    g_idle_add(run_posted, job);
}

struct CloseTarget {
    std::string label;
    void (*on_close)(const std::string&);
};

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* t = static_cast<CloseTarget*>(data);
    t->on_close(t->label);
    return TRUE;  // never destroyed: the program decides (it hides)
}

void* create_window(const WindowDescription& s, const std::string& url,
                    void (*on_close)(const std::string&)) {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), s.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), s.width, s.height);
    gtk_window_set_decorated(GTK_WINDOW(win), s.decorated);
    gtk_window_set_resizable(GTK_WINDOW(win), s.resizable);
    gtk_window_set_keep_above(GTK_WINDOW(win), s.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), !s.in_taskbar);
    gtk_window_set_focus_on_map(GTK_WINDOW(win), s.focus_on_create);
    if (!s.resizable) gtk_widget_set_size_request(win, s.width, s.height);
    if (s.min_size) {
        GdkGeometry g{};
        g.min_width = s.min_size->first;
        g.min_height = s.min_size->second;
        gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    if (s.transparent) {
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win)))
            gtk_widget_set_visual(win, rgba);
        gtk_widget_set_app_paintable(win, TRUE);
    }
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    if (s.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    g_signal_connect_data(
        win, "delete-event", G_CALLBACK(on_delete), new CloseTarget{s.label, on_close},
        [](gpointer p, GClosure*) { delete static_cast<CloseTarget*>(p); }, GConnectFlags(0));
    g_object_set_data(G_OBJECT(win), "cv-view", view);
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, url.c_str());
    return win;
}

void show_window(void* w) {
    gtk_widget_show(GTK_WIDGET(w));
    gtk_window_present(GTK_WINDOW(w));
}
void hide_window(void* w) {
    gtk_widget_hide(GTK_WIDGET(w));
}
void set_zoom(void* w, double zoom) {
    auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(w), "cv-view"));
    if (view) webkit_web_view_set_zoom_level(view, zoom);
}

void set_min_size(void* w, int width, int height) {
    GdkGeometry g{};
    g.min_width = width;
    g.min_height = height;
    gtk_window_set_geometry_hints(GTK_WINDOW(w), nullptr, &g, GDK_HINT_MIN_SIZE);
    int cw = 0, ch = 0;
    gtk_window_get_size(GTK_WINDOW(w), &cw, &ch);
    if (cw < width || ch < height)
        gtk_window_resize(GTK_WINDOW(w), std::max(cw, width), std::max(ch, height));
}

bool monitor_of(void* w, double* width_px, double* height_px, double* scale) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                              : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return false;
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor, &r);
    int factor = gdk_monitor_get_scale_factor(monitor);
    *scale = factor > 0 ? factor : 1;
    *width_px = r.width * *scale;
    *height_px = r.height * *scale;
    return true;
}

struct Tray {
    AppIndicator* indicator = nullptr;
    std::vector<GtkWidget*> items;
    std::vector<std::string> ids;
    void (*on_item)(const std::string&) = nullptr;
};
Tray& tray() {
    static auto* t = new Tray;
    return *t;
}

void on_menu_item(GtkMenuItem*, gpointer data) {
    auto index = static_cast<size_t>(GPOINTER_TO_SIZE(data));
    auto& t = tray();
    if (t.on_item && index < t.ids.size()) t.on_item(t.ids[index]);
}

void create_tray(const std::string& tooltip, const std::vector<std::string>& ids,
                 const std::vector<std::string>& labels, void (*on_item)(const std::string&)) {
    auto& t = tray();
    if (t.indicator) return;
    t.ids = ids;
    t.on_item = on_item;
    t.indicator = app_indicator_new(cv::kAppIdentifier, "applications-multimedia",
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(t.indicator, tooltip.c_str());
    GtkWidget* menu = gtk_menu_new();
    for (size_t i = 0; i < labels.size(); ++i) {
        GtkWidget* w = gtk_menu_item_new_with_label(labels[i].c_str());
        g_signal_connect(w, "activate", G_CALLBACK(on_menu_item), GSIZE_TO_POINTER(i));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
        t.items.push_back(w);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(t.indicator, GTK_MENU(menu));
    // An indicator has no click of its own: the middle click takes the first item.
    if (!t.items.empty()) app_indicator_set_secondary_activate_target(t.indicator, t.items.front());
    app_indicator_set_status(t.indicator, APP_INDICATOR_STATUS_ACTIVE);
}

void set_tray_labels(const std::vector<std::string>& labels) {
    auto& t = tray();
    for (size_t i = 0; i < t.items.size() && i < labels.size(); ++i)
        gtk_menu_item_set_label(GTK_MENU_ITEM(t.items[i]), labels[i].c_str());
}

void remove_tray() {
    if (auto* ind = tray().indicator) app_indicator_set_status(ind, APP_INDICATOR_STATUS_PASSIVE);
}

const GtkBackend kBackend = {
    init,     run,          quit,       post,        create_window,   show_window, hide_window,
    set_zoom, set_min_size, monitor_of, create_tray, set_tray_labels, remove_tray};

}  // namespace

extern "C" const cv::webview::GtkBackend* cv_webview_gtk_backend() {
    return &kBackend;
}
