// A file dragged out of a window onto another program: a GTK drag source on
// the window offering the file as a URI list and in the forms file managers
// and editors ask for, started at the pointer while button 1 is down.
#include "webview/gtk_drag_module.h"

#include <gtk/gtk.h>

namespace cv::webview::gtk_drag {

namespace {

enum Target : guint { uri_list, gnome_copied, plain_text };

struct DragOut {
    GtkWidget* widget = nullptr;
    GdkDragContext* context = nullptr;
    std::string uri;
    std::string path;  // local file name as text, for text targets
    std::function<void(bool)>* done = nullptr;
    bool failed = false;
    gulong handlers[4] = {};
};

bool ours(DragOut* d, GdkDragContext* ctx) {
    return d->context == nullptr || d->context == ctx;
}

void on_begin(GtkWidget*, GdkDragContext* ctx, gpointer p) {
    auto* d = static_cast<DragOut*>(p);
    if (!ours(d, ctx)) return;
    gtk_drag_set_icon_name(ctx, "audio-x-generic", 0, 0);
}

void on_data_get(GtkWidget*, GdkDragContext* ctx, GtkSelectionData* sel, guint info, guint,
                 gpointer p) {
    auto* d = static_cast<DragOut*>(p);
    if (!ours(d, ctx)) return;
    switch (info) {
        case uri_list: {
            gchar* uris[] = {const_cast<gchar*>(d->uri.c_str()), nullptr};
            gtk_selection_data_set_uris(sel, uris);
            break;
        }
        case gnome_copied: {
            std::string text = "copy\n" + d->uri;
            gtk_selection_data_set(sel, gtk_selection_data_get_target(sel), 8,
                                   reinterpret_cast<const guchar*>(text.data()),
                                   static_cast<gint>(text.size()));
            break;
        }
        default:
            gtk_selection_data_set_text(sel, d->path.c_str(), -1);
    }
}

gboolean on_failed(GtkWidget*, GdkDragContext* ctx, GtkDragResult, gpointer p) {
    auto* d = static_cast<DragOut*>(p);
    if (!ours(d, ctx)) return FALSE;
    d->failed = true;
    return TRUE;  // no animation of the icon flying back
}

void finish(DragOut* d, bool dropped) {
    for (gulong h : d->handlers)
        if (h) g_signal_handler_disconnect(d->widget, h);
    g_object_unref(d->widget);
    (*d->done)(dropped);
    delete d->done;
    delete d;
}

void on_end(GtkWidget*, GdkDragContext* ctx, gpointer p) {
    auto* d = static_cast<DragOut*>(p);
    if (!ours(d, ctx)) return;
    finish(d, !d->failed);
}

}  // namespace

void drag_file_out(void* window, const std::string& uri, std::function<void(bool dropped)>* done) {
    GtkWidget* widget = GTK_WIDGET(window);
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GdkModifierType mask = GdkModifierType(0);
    if (pointer)
        gdk_device_get_state(pointer, gdk_screen_get_root_window(gtk_widget_get_screen(widget)),
                             nullptr, &mask);
    // The button already went up: a drag now would follow a free pointer
    // and drop on the next click anywhere.
    if (!(mask & GDK_BUTTON1_MASK)) {
        (*done)(false);
        delete done;
        return;
    }
    auto* d = new DragOut;
    d->widget = GTK_WIDGET(g_object_ref(widget));
    d->uri = uri;
    if (gchar* name = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
        d->path = name;
        g_free(name);
    }
    d->done = done;
    d->handlers[0] = g_signal_connect(widget, "drag-begin", G_CALLBACK(on_begin), d);
    d->handlers[1] = g_signal_connect(widget, "drag-data-get", G_CALLBACK(on_data_get), d);
    d->handlers[2] = g_signal_connect(widget, "drag-failed", G_CALLBACK(on_failed), d);
    d->handlers[3] = g_signal_connect(widget, "drag-end", G_CALLBACK(on_end), d);

    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add(targets, gdk_atom_intern_static_string("text/uri-list"), 0, uri_list);
    gtk_target_list_add(targets, gdk_atom_intern_static_string("x-special/gnome-copied-files"), 0,
                        gnome_copied);
    gtk_target_list_add_text_targets(targets, plain_text);

    // Where the pointer is, in the window's own coordinates.
    gint x = -1, y = -1;
    if (GdkWindow* gdk = gtk_widget_get_window(widget))
        gdk_window_get_device_position(gdk, pointer, &x, &y, nullptr);
    GdkDragContext* ctx = gtk_drag_begin_with_coordinates(
        widget, targets, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE), 1, nullptr, x, y);
    gtk_target_list_unref(targets);
    if (!ctx) {
        // No grab (another program holds the pointer): no drag-end follows.
        finish(d, false);
        return;
    }
    d->context = ctx;
}

}  // namespace cv::webview::gtk_drag
