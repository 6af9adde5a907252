// The window module's file drag for real: an X server of the test's own,
// a source window, a drop target of the test's own taking text/uri-list,
// and the pointer, button and keys driven through XTest.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/test_fixtures.h"
#include "platform/test_xvfb.h"
#include "webview/app_loop.h"
#include "webview/file_drag_out.h"
#include "webview/gtk_backend.h"

// Last: Xlib's macros must not meet the program's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace cv::webview {
namespace {

struct Scene {
    GtkWidget* source = nullptr;
    GtkWidget* target = nullptr;
    std::atomic<bool> began{false};
    std::atomic<bool> hovered{false};
    std::mutex mu;
    std::vector<std::string> received;  // the URIs the target was given
};

gboolean on_target_motion(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer p) {
    static_cast<Scene*>(p)->hovered = true;
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_target_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* sel, guint, guint,
                    gpointer p) {
    auto* scene = static_cast<Scene*>(p);
    std::lock_guard lock(scene->mu);
    if (gchar** uris = gtk_selection_data_get_uris(sel)) {
        for (gchar** u = uris; *u; ++u) scene->received.emplace_back(*u);
        g_strfreev(uris);
    }
}

GtkWidget* window_at(int x, int y, int w, int h) {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), w, h);
    gtk_window_move(GTK_WINDOW(win), x, y);
    gtk_widget_show_all(win);
    return win;
}

// Waits for a flag the main loop sets; false when it never comes.
bool wait_for(const std::atomic<bool>& flag) {
    for (int i = 0; i < 1000 && !flag; ++i) ::usleep(10'000);
    return flag;
}

void glide(Display* dpy, int from_x, int from_y, int to_x, int to_y) {
    for (int i = 1; i <= 10; ++i) {
        XTestFakeMotionEvent(dpy, -1, from_x + (to_x - from_x) * i / 10,
                             from_y + (to_y - from_y) * i / 10, 0);
        XSync(dpy, False);
        ::usleep(20'000);
    }
}

enum class End { drop_on_target, escape, release_on_nothing, button_already_up };

TEST(GtkFileDrag, DropsTheFileOnATargetAndEndsWithoutDropOtherwise) {
    testing::XvfbServer xvfb;
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
    std::string why;
    ASSERT_TRUE(init_event_loop(DisplayMode::gtk, &why)) << why;
    const GtkBackend* gtk = gtk_backend();
    ASSERT_NE(gtk, nullptr);

    testing::TempDir dir;
    std::string path = (dir.path() / "удар 100% #1.wav").string();
    testing::write_text(path, "RIFF");
    const std::string uri = file_uri(path);

    Scene scene;
    scene.source = window_at(20, 20, 200, 200);
    scene.target = window_at(700, 100, 300, 300);
    GtkTargetEntry accepts[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_dest_set(scene.target, GTK_DEST_DEFAULT_DROP, accepts, 1, GDK_ACTION_COPY);
    g_signal_connect(scene.target, "drag-motion", G_CALLBACK(on_target_motion), &scene);
    g_signal_connect(scene.target, "drag-data-received", G_CALLBACK(on_target_data), &scene);
    g_signal_connect(scene.source, "drag-begin",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer p) {
                         static_cast<Scene*>(p)->began = true;
                     }),
                     &scene);
    while (!gtk_widget_get_mapped(scene.source) || !gtk_widget_get_mapped(scene.target) ||
           gtk_events_pending())
        gtk_main_iteration();
    gdk_display_sync(gdk_display_get_default());

    Display* dpy = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(dpy, nullptr);
    const KeyCode escape = XKeysymToKeycode(dpy, XK_Escape);

    struct Case {
        const char* name;
        End end;
        bool dropped;
    } cases[] = {
        {"drop on the target", End::drop_on_target, true},
        {"Escape", End::escape, false},
        {"released over no target", End::release_on_nothing, false},
        {"button already up", End::button_already_up, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scene.began = false;
        scene.hovered = false;
        scene.received.clear();
        platform::FileDragOutcome outcome;
        bool saw_begin = true, saw_hover = true;

        std::thread driver([&] {
            XTestFakeMotionEvent(dpy, -1, 120, 120, 0);
            if (c.end != End::button_already_up) XTestFakeButtonEvent(dpy, 1, True, 0);
            XSync(dpy, False);
            // The drag thread of the program: hands over and waits.
            std::thread runner([&] {
                outcome = hand_over_file_drag([&](auto done) {
                    gtk->drag_file_out(scene.source, uri,
                                       new std::function<void(bool)>([done](bool dropped) {
                                           done({.ran = true, .dropped = dropped});
                                       }));
                });
            });
            if (c.end != End::button_already_up) {
                saw_begin = wait_for(scene.began);
                if (c.end == End::drop_on_target) {
                    glide(dpy, 120, 120, 850, 250);
                    saw_hover = wait_for(scene.hovered);
                } else {
                    glide(dpy, 120, 120, 400, 650);
                }
                if (c.end == End::escape || !saw_begin || !saw_hover) {
                    XTestFakeKeyEvent(dpy, escape, True, 0);
                    XTestFakeKeyEvent(dpy, escape, False, 0);
                    XSync(dpy, False);
                }
                XTestFakeButtonEvent(dpy, 1, False, 0);
                XSync(dpy, False);
            }
            runner.join();
            gtk->post(new std::function<void()>([gtk] { gtk->quit(); }));
        });
        gtk->run();
        driver.join();

        EXPECT_TRUE(saw_begin);
        EXPECT_TRUE(saw_hover);
        EXPECT_TRUE(outcome.ran);
        EXPECT_EQ(outcome.dropped, c.dropped);
        std::lock_guard lock(scene.mu);
        if (c.dropped) {
            ASSERT_EQ(scene.received.size(), 1u);
            EXPECT_EQ(scene.received[0], uri);
            gchar* back = g_filename_from_uri(scene.received[0].c_str(), nullptr, nullptr);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(std::string(back), path);
            g_free(back);
        } else {
            EXPECT_TRUE(scene.received.empty());
        }
    }
    XCloseDisplay(dpy);
}

}  // namespace
}  // namespace cv::webview
