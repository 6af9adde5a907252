// The GTK module (see gtk_backend.h): windows, pointer and monitors, drags,
// pictures and dialogs. Main thread only, except post. The tray is in
// gtk_tray_module.cpp.
// epoxy's GL header goes before any other that may declare GL.
#include <epoxy/gl.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "webview/gtk_backend.h"
#include "webview/gtk_drag_module.h"
#include "webview/gtk_tray_module.h"

// Last: Xlib's macros (Status, None, ...) must not meet the program's headers.
#include <gdk/gdkx.h>

namespace {

using cv::webview::DialogOptions;
using cv::webview::DragKind;
using cv::webview::GtkBackend;
using cv::webview::NativeWindowEvents;
using cv::webview::ScreenMonitor;
using cv::webview::ScreenRect;
using cv::webview::WindowDescription;
using cv::webview::WindowPicture;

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

GdkDisplay* display() {
    return gdk_display_get_default();
}

bool is_wayland() {
    GdkDisplay* d = display();
    return d && std::strcmp(G_OBJECT_TYPE_NAME(d), "GdkWaylandDisplay") == 0;
}

// GDK's units are device pixels divided by an integer scale, the same for
// every monitor of an X11 display.
double gdk_scale(GdkMonitor* monitor) {
    int f = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return f > 0 ? f : 1;
}

ScreenRect scaled(const GdkRectangle& r, double s) {
    return ScreenRect{r.x * s, r.y * s, r.width * s, r.height * s};
}

ScreenMonitor describe(GdkMonitor* m) {
    ScreenMonitor out;
    double s = gdk_scale(m);
    GdkRectangle g{}, w{};
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &w);
    out.geometry = scaled(g, s);
    out.work_area = scaled(w, s);
    out.scale = s;
    out.primary = gdk_monitor_is_primary(m);
    return out;
}

// ---- windows ------------------------------------------------------------

struct WindowData {
    std::string label;
    NativeWindowEvents events;
    WebKitWebView* view = nullptr;
    // The drag being reported: paths asked for on the first motion, a drop
    // waiting for its data, a leave that may still turn into a drop.
    GdkDragContext* drag = nullptr;
    bool asked = false;
    bool dropping = false;
    guint leave_timer = 0;
    // The page's address, loaded again when its page process ends or its
    // load fails (a loaded machine can lose either); a few tries per minute.
    std::string url;
    gint64 retry_window_start = 0;
    int retries = 0;
};

WindowData* data_of(void* w) {
    return static_cast<WindowData*>(g_object_get_data(G_OBJECT(w), "cv-data"));
}

gboolean on_delete(GtkWidget* win, GdkEvent*, gpointer) {
    WindowData* d = data_of(win);
    if (!d || !d->events.on_close) return TRUE;
    // The handler may destroy the window; keep the label of our own.
    std::string label = d->label;
    d->events.on_close(label);
    return TRUE;  // the program decides: hidden, or destroyed by it
}

std::vector<std::string> paths_of(GtkSelectionData* sel) {
    std::vector<std::string> out;
    gchar** uris = gtk_selection_data_get_uris(sel);
    if (!uris) return out;
    for (gchar** u = uris; *u; ++u) {
        if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
            // Paths become UTF-8 text; bytes that aren't become U+FFFD.
            gchar* text = g_utf8_make_valid(path, -1);
            out.emplace_back(text);
            g_free(text);
            g_free(path);
        }
    }
    g_strfreev(uris);
    return out;
}

void report_drag(WindowData* d, DragKind kind, std::vector<std::string> paths) {
    if (d->events.on_drag) d->events.on_drag(d->label, kind, std::move(paths));
}

GdkAtom uri_list() {
    static GdkAtom a = gdk_atom_intern_static_string("text/uri-list");
    return a;
}

bool offers_files(GdkDragContext* ctx) {
    for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
    return false;
}

gboolean on_drag_motion(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
    WindowData* d = data_of(gtk_widget_get_toplevel(w));
    if (!d || !offers_files(ctx)) return FALSE;  // the page's own drags stay the page's
    if (d->leave_timer) {
        g_source_remove(d->leave_timer);
        d->leave_timer = 0;
    }
    if (d->drag != ctx) {
        d->drag = ctx;
        d->asked = false;
        d->dropping = false;
    }
    if (!d->asked) {
        d->asked = true;
        gtk_drag_get_data(w, ctx, uri_list(), time);
    }
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean leave_settled(gpointer p) {
    auto* d = static_cast<WindowData*>(p);
    d->leave_timer = 0;
    if (d->dropping) return G_SOURCE_REMOVE;
    d->drag = nullptr;
    d->asked = false;
    report_drag(d, DragKind::cancel, {});
    return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* w, GdkDragContext* ctx, guint, gpointer) {
    WindowData* d = data_of(gtk_widget_get_toplevel(w));
    if (!d || d->drag != ctx) return;
    // GTK sends a leave before every drop: only a leave that no drop follows
    // is a cancel.
    if (!d->leave_timer) d->leave_timer = g_timeout_add(80, leave_settled, d);
}

gboolean on_drag_drop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
    WindowData* d = data_of(gtk_widget_get_toplevel(w));
    if (!d || !offers_files(ctx)) return FALSE;
    d->drag = ctx;
    d->dropping = true;
    gtk_drag_get_data(w, ctx, uri_list(), time);
    return TRUE;
}

void on_drag_data(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint,
                  guint time, gpointer) {
    WindowData* d = data_of(gtk_widget_get_toplevel(w));
    if (!d || d->drag != ctx) return;
    g_signal_stop_emission_by_name(w, "drag-data-received");
    auto paths = paths_of(sel);
    if (d->dropping) {
        if (d->leave_timer) {
            g_source_remove(d->leave_timer);
            d->leave_timer = 0;
        }
        d->drag = nullptr;
        d->asked = false;
        d->dropping = false;
        gtk_drag_finish(ctx, TRUE, FALSE, time);
        report_drag(d, DragKind::drop, std::move(paths));
        return;
    }
    report_drag(d, DragKind::hover, std::move(paths));
}

// The window data of a view still in its window (none once it is destroyed).
WindowData* view_data(WebKitWebView* view) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    return GTK_IS_WINDOW(top) ? data_of(top) : nullptr;
}

// True while this window may try its page again: at most five times a minute,
// so a page that always fails never spins.
bool may_retry(WindowData* d) {
    gint64 now = g_get_monotonic_time();
    if (now - d->retry_window_start > 60 * G_USEC_PER_SEC) {
        d->retry_window_start = now;
        d->retries = 0;
    }
    return ++d->retries <= 5;
}

gboolean load_again(gpointer p) {
    auto* view = static_cast<WebKitWebView*>(p);
    if (auto* d = view_data(view)) webkit_web_view_load_uri(view, d->url.c_str());
    g_object_unref(view);
    return G_SOURCE_REMOVE;
}

void schedule_load_again(WebKitWebView* view, guint delay_ms) {
    g_timeout_add(delay_ms, load_again, g_object_ref(view));
}

void on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    auto* d = view_data(view);
    if (!d) return;
    const char* why =
        reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed";
    if (!may_retry(d)) {
        g_printerr("web view %s: page process ended (%s), not loading again\n", d->label.c_str(),
                   why);
        return;
    }
    g_printerr("web view %s: page process ended (%s), loading the page again\n", d->label.c_str(),
               why);
    schedule_load_again(view, 200);
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    auto* d = view_data(view);
    // A cancelled load is a navigation replacing it, not a failure.
    if (!d || !uri || d->url != uri ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        return FALSE;
    if (!may_retry(d)) return FALSE;
    g_printerr("web view %s: the page did not load (%s), trying again\n", d->label.c_str(),
               error ? error->message : "?");
    schedule_load_again(view, 1000);
    return TRUE;
}

void take_file_drags(GtkWidget* view) {
    // Before the view's own handlers: files dragged in become the program's
    // events instead of a navigation to the file.
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), nullptr);
}

void* create_window(const WindowDescription& s, const std::string& url,
                    const NativeWindowEvents& events) {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), s.title.c_str());
    // Both windows share the title; the role tells tools and tests which is which.
    gtk_window_set_role(GTK_WINDOW(win), s.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), s.width, s.height);
    gtk_window_set_decorated(GTK_WINDOW(win), s.decorated);
    gtk_window_set_resizable(GTK_WINDOW(win), s.resizable);
    gtk_window_set_keep_above(GTK_WINDOW(win), s.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), !s.in_taskbar);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(win), !s.in_taskbar);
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
    auto* d = new WindowData;
    d->label = s.label;
    d->events = events;
    d->view = view;
    d->url = url;
    g_object_set_data_full(G_OBJECT(win), "cv-data", d, [](gpointer p) {
        auto* wd = static_cast<WindowData*>(p);
        if (wd->leave_timer) g_source_remove(wd->leave_timer);
        delete wd;
    });
    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), nullptr);
    if (s.accepts_file_drops) take_file_drags(GTK_WIDGET(view));
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_ended), nullptr);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, url.c_str());
    return win;
}

void destroy_window(void* w) {
    gtk_widget_destroy(GTK_WIDGET(w));
}

void show_window(void* w, uint32_t timestamp) {
    gtk_widget_show(GTK_WIDGET(w));
    guint32 t = timestamp ? timestamp : gtk_get_current_event_time();
    if (t == GDK_CURRENT_TIME) {
        gtk_window_present(GTK_WINDOW(w));
    } else {
        gtk_window_present_with_time(GTK_WINDOW(w), t);
    }
}
void hide_window(void* w) {
    gtk_widget_hide(GTK_WIDGET(w));
}
void set_zoom(void* w, double zoom) {
    if (WindowData* d = data_of(w)) webkit_web_view_set_zoom_level(d->view, zoom);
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

GdkMonitor* monitor_for(void* w) {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(d, gdk) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(d);
    if (!monitor) monitor = gdk_display_get_monitor(d, 0);
    return monitor;
}

bool monitor_of(void* w, double* width_px, double* height_px, double* scale) {
    GdkMonitor* monitor = monitor_for(w);
    if (!monitor) return false;
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor, &r);
    *scale = gdk_scale(monitor);
    *width_px = r.width * *scale;
    *height_px = r.height * *scale;
    return true;
}

std::vector<ScreenMonitor> monitors() {
    std::vector<ScreenMonitor> out;
    GdkDisplay* d = display();
    if (!d) return out;
    int n = gdk_display_get_n_monitors(d);
    for (int i = 0; i < n; ++i)
        if (GdkMonitor* m = gdk_display_get_monitor(d, i)) out.push_back(describe(m));
    return out;
}

bool monitor_near(void* w, ScreenMonitor* out) {
    GdkMonitor* m = monitor_for(w);
    if (!m) return false;
    *out = describe(m);
    return true;
}

bool pointer(double* x, double* y) {
    GdkDisplay* d = display();
    if (!d || is_wayland()) return false;  // Wayland keeps the global position to itself
    GdkSeat* seat = gdk_display_get_default_seat(d);
    GdkDevice* dev = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!dev) return false;
    gint px = 0, py = 0;
    GdkScreen* screen = nullptr;
    gdk_device_get_position(dev, &screen, &px, &py);
    GdkMonitor* m = gdk_display_get_monitor_at_point(d, px, py);
    double s = gdk_scale(m);
    *x = px * s;
    *y = py * s;
    return true;
}

bool can_place_windows() {
    return !is_wayland();
}

double window_scale(void* w) {
    int f = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return f > 0 ? f : 1.0;
}

bool outer_rect(void* w, ScreenRect* out) {
    double s = window_scale(w);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    if (gdk && gtk_widget_get_mapped(GTK_WIDGET(w))) {
        GdkRectangle r{};
        gdk_window_get_frame_extents(gdk, &r);
        *out = scaled(r, s);
        return true;
    }
    // Not mapped yet: where and how big it will be.
    gint x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(w), &x, &y);
    gtk_window_get_size(GTK_WINDOW(w), &width, &height);
    *out = scaled(GdkRectangle{x, y, width, height}, s);
    return true;
}

bool inner_rect(void* w, ScreenRect* out) {
    double s = window_scale(w);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(w))) return false;
    gint x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(w), &a);
    *out = scaled(GdkRectangle{x, y, a.width, a.height}, s);
    return true;
}

void resize(void* w, int width, int height) {
    gtk_window_resize(GTK_WINDOW(w), std::max(1, width), std::max(1, height));
}

void move(void* w, int x, int y) {
    double s = window_scale(w);
    gtk_window_move(GTK_WINDOW(w), static_cast<int>(std::lround(x / s)),
                    static_cast<int>(std::lround(y / s)));
}

bool is_active(void* w) {
    if (!gtk_widget_get_visible(GTK_WIDGET(w))) return false;
    if (gtk_window_is_active(GTK_WINDOW(w))) return true;
    // Without a window manager GTK may not learn of the focus it was given:
    // ask the X server which window has the keyboard.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    GdkDisplay* d = display();
    if (!gdk || !d || !GDK_IS_X11_DISPLAY(d)) return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(GDK_DISPLAY_XDISPLAY(d), &focus, &revert);
    return focus != 0 && focus == GDK_WINDOW_XID(gdk);
}

GdkWindowState state_of(void* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

bool is_maximized(void* w) {
    return gtk_window_is_maximized(GTK_WINDOW(w));
}
bool is_minimized(void* w) {
    return (state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}
void minimize(void* w) {
    gtk_window_iconify(GTK_WINDOW(w));
}
void toggle_maximize(void* w) {
    if (gtk_window_is_maximized(GTK_WINDOW(w)))
        gtk_window_unmaximize(GTK_WINDOW(w));
    else
        gtk_window_maximize(GTK_WINDOW(w));
}

void begin_move(void* w) {
    GdkDisplay* d = display();
    GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
    GdkDevice* dev = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!dev) return;
    gint x = 0, y = 0;
    gdk_device_get_position(dev, nullptr, &x, &y);
    // The page asks while its button is still down over the drag area.
    gtk_window_begin_move_drag(GTK_WINDOW(w), 1, x, y, gtk_get_current_event_time());
}

void on_snapshot(GObject* source, GAsyncResult* res, gpointer p) {
    auto* done = static_cast<std::function<void(cv::Result<WindowPicture>)>*>(p);
    GError* err = nullptr;
    cairo_surface_t* surface =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &err);
    if (!surface) {
        std::string why = err ? err->message : "снимок не получен";
        if (err) g_error_free(err);
        (*done)(cv::fail(why));
        delete done;
        return;
    }
    cairo_surface_flush(surface);
    WindowPicture pic;
    cairo_surface_t* image = surface;
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) {
        // Copy into an image surface to read its bytes.
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        cairo_t* probe = cairo_create(surface);
        cairo_clip_extents(probe, &x1, &y1, &x2, &y2);
        cairo_destroy(probe);
        image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(x2 - x1),
                                           static_cast<int>(y2 - y1));
        cairo_t* cr = cairo_create(image);
        cairo_set_source_surface(cr, surface, -x1, -y1);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(image);
    }
    pic.width = cairo_image_surface_get_width(image);
    pic.height = cairo_image_surface_get_height(image);
    int stride = cairo_image_surface_get_stride(image);
    const unsigned char* px = cairo_image_surface_get_data(image);
    pic.bgra.resize(static_cast<size_t>(pic.width) * pic.height * 4);
    // ARGB32 in native (little-endian) order is B, G, R, A in memory.
    for (int y = 0; px && y < pic.height; ++y)
        std::memcpy(pic.bgra.data() + static_cast<size_t>(y) * pic.width * 4, px + y * stride,
                    static_cast<size_t>(pic.width) * 4);
    if (image != surface) cairo_surface_destroy(image);
    cairo_surface_destroy(surface);
    (*done)(std::move(pic));
    delete done;
}

// The window's own pixels as the display holds them (through X11 here).
// WebKit's own snapshot needs its compositor, which a virtual display such
// as Xvfb does not give it; this needs only the mapped window.
bool window_pixels(GtkWidget* window, WindowPicture& pic) {
    GdkWindow* gw = gtk_widget_get_window(window);
    if (!gw) return false;
    const int w = gdk_window_get_width(gw), h = gdk_window_get_height(gw);
    if (w <= 0 || h <= 0) return false;
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(gw, 0, 0, w, h);
    if (!pb) return false;
    pic.width = gdk_pixbuf_get_width(pb);
    pic.height = gdk_pixbuf_get_height(pb);
    const int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    const guchar* px = gdk_pixbuf_read_pixels(pb);
    pic.bgra.resize(static_cast<size_t>(pic.width) * pic.height * 4);
    for (int y = 0; y < pic.height; ++y) {
        const guchar* row = px + static_cast<size_t>(y) * stride;
        uint8_t* out = pic.bgra.data() + static_cast<size_t>(y) * pic.width * 4;
        for (int x = 0; x < pic.width; ++x, row += channels, out += 4) {
            out[0] = row[2];
            out[1] = row[1];
            out[2] = row[0];
            out[3] = channels == 4 ? row[3] : 255;
        }
    }
    g_object_unref(pb);
    return pic.width > 0 && pic.height > 0;
}

void snapshot(void* w, std::function<void(cv::Result<WindowPicture>)>* done) {
    WindowData* d = data_of(w);
    if (!d || !gtk_widget_get_mapped(GTK_WIDGET(w))) {
        (*done)(cv::fail("окно не показано"));
        delete done;
        return;
    }
    if (WindowPicture pic; window_pixels(GTK_WIDGET(w), pic)) {
        (*done)(std::move(pic));
        delete done;
        return;
    }
    webkit_web_view_get_snapshot(d->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot, done);
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer p) {
    auto* done = static_cast<std::function<void(std::vector<std::string>)>*>(p);
    std::vector<std::string> out;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* f = files; f; f = f->next) {
            gchar* text = g_utf8_make_valid(static_cast<const char*>(f->data), -1);
            out.emplace_back(text);
            g_free(text);
        }
        g_slist_free_full(files, g_free);
    }
    g_object_unref(dialog);
    (*done)(std::move(out));
    delete done;
}

void file_dialog(void* parent, const DialogOptions& o,
                 std::function<void(std::vector<std::string>)>* done) {
    GtkFileChooserAction action = o.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* title =
        o.title.empty() ? (o.directory ? "Выберите папку" : "Выберите файл") : o.title.c_str();
    GtkWindow* owner =
        parent && gtk_widget_get_visible(GTK_WIDGET(parent)) ? GTK_WINDOW(parent) : nullptr;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title, owner, action, o.save ? "Сохранить" : "Выбрать", "Отмена");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, o.multiple && !o.save);
    if (o.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!o.default_path.empty()) {
        if (g_file_test(o.default_path.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(chooser, o.default_path.c_str());
        } else {
            gchar* dir = g_path_get_dirname(o.default_path.c_str());
            gchar* base = g_path_get_basename(o.default_path.c_str());
            if (g_file_test(dir, G_FILE_TEST_IS_DIR))
                gtk_file_chooser_set_current_folder(chooser, dir);
            if (o.save) gtk_file_chooser_set_current_name(chooser, base);
            g_free(dir);
            g_free(base);
        }
    }
    for (const auto& f : o.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) {
            // Case does not matter to the user: "*.[wW][aA][vV]".
            std::string pattern = "*.";
            for (char c : ext) {
                if (g_ascii_isalpha(c)) {
                    pattern += '[';
                    pattern += g_ascii_tolower(c);
                    pattern += g_ascii_toupper(c);
                    pattern += ']';
                } else {
                    pattern += c;
                }
            }
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), done);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), owner != nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The renderer a GL context of this display gets (GL_RENDERER), through a
// hidden popup that is never shown; empty when no context opens.
std::string gl_renderer() {
    GtkWidget* probe = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_widget_realize(probe);
    std::string name;
    GError* err = nullptr;
    GdkWindow* gdk = gtk_widget_get_window(probe);
    GdkGLContext* context = gdk ? gdk_window_create_gl_context(gdk, &err) : nullptr;
    if (context && gdk_gl_context_realize(context, &err)) {
        gdk_gl_context_make_current(context);
        if (const GLubyte* r = glGetString(GL_RENDERER)) name = reinterpret_cast<const char*>(r);
        gdk_gl_context_clear_current();
    }
    if (err) g_error_free(err);
    if (context) g_object_unref(context);
    gtk_widget_destroy(probe);
    return name;
}

const GtkBackend kBackend = {
    init,
    run,
    quit,
    post,
    create_window,
    destroy_window,
    show_window,
    hide_window,
    set_zoom,
    set_min_size,
    monitor_of,
    monitors,
    monitor_near,
    pointer,
    can_place_windows,
    window_scale,
    outer_rect,
    inner_rect,
    resize,
    move,
    is_active,
    is_maximized,
    is_minimized,
    minimize,
    toggle_maximize,
    begin_move,
    snapshot,
    file_dialog,
    cv::webview::gtk_tray::create_tray,
    cv::webview::gtk_tray::set_tray_labels,
    cv::webview::gtk_tray::remove_tray,
    cv::webview::gtk_drag::drag_file_out,
    gl_renderer,
};

}  // namespace

extern "C" const cv::webview::GtkBackend* cv_webview_gtk_backend() {
    return &kBackend;
}
