// Hotkey press to the main window mapped, under an X server: presses the
// shortcut through XTest (as xdotool does) and times the press to the
// window's MapNotify; with --bare, the same for gtk_window_present of an idle
// GTK window of its own, the floor the program is measured against.
// Prints one BENCH line: name, p95 in ms, unit, floor, ratio, goal.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double p95(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(v.size() * 0.95))];
}

// Waits for a Map/UnmapNotify of a top-level window named `title`.
bool wait_notify(Display* d, int type, const char* title, double timeout_ms) {
    auto until = Clock::now() + std::chrono::duration<double, std::milli>(timeout_ms);
    while (Clock::now() < until) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != type) continue;
            Window w = type == MapNotify ? e.xmap.window : e.xunmap.window;
            char* name = nullptr;
            if (XFetchName(d, w, &name) && name) {
                bool match = std::strcmp(name, title) == 0;
                XFree(name);
                if (match) return true;
            }
        }
        g_usleep(200);
    }
    return false;
}

void press_alt_q(Display* d) {
    KeyCode alt = XKeysymToKeycode(d, XK_Alt_L), q = XKeysymToKeycode(d, XK_q);
    XTestFakeKeyEvent(d, alt, True, 0);
    XTestFakeKeyEvent(d, q, True, 0);
    XTestFakeKeyEvent(d, q, False, 0);
    XTestFakeKeyEvent(d, alt, False, 0);
    XFlush(d);
}

std::vector<double> program_runs(int runs) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return {};
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    std::vector<double> out;
    for (int i = 0; i < runs; ++i) {
        press_alt_q(d);  // in front: hides
        if (!wait_notify(d, UnmapNotify, "Corvanta Studio", 3000)) continue;
        auto t0 = Clock::now();
        press_alt_q(d);  // hidden: shows
        if (!wait_notify(d, MapNotify, "Corvanta Studio", 3000)) continue;
        out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    XCloseDisplay(d);
    return out;
}

std::vector<double> bare_runs(int runs) {
    gtk_init(nullptr, nullptr);
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "bare");
    gtk_window_set_default_size(GTK_WINDOW(win), 1336, 829);
    Display* d = XOpenDisplay(nullptr);
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    std::vector<double> out;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        gtk_widget_show(win);
        gtk_window_present(GTK_WINDOW(win));
        bool mapped = false;
        while (!mapped && Clock::now() - t0 < std::chrono::seconds(3)) {
            while (gtk_events_pending()) gtk_main_iteration();
            mapped = wait_notify(d, MapNotify, "bare", 1);
        }
        if (mapped)
            out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        gtk_widget_hide(win);
        while (gtk_events_pending()) gtk_main_iteration();
        wait_notify(d, UnmapNotify, "bare", 500);
    }
    XCloseDisplay(d);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    bool bare = argc > 1 && std::string(argv[1]) == "--bare";
    int runs = std::max(5, std::atoi(argc > 2 ? argv[2] : "30"));
    auto v = bare ? bare_runs(runs) : program_runs(runs);
    if (v.empty()) {
        std::fprintf(stderr, "hotkey_probe: no window was mapped\n");
        return 1;
    }
    std::printf("%.3f %zu\n", p95(v), v.size());
    return 0;
}
