// One start of a desktop program under X, timed from exec to the first
// paint of its window: the first moment a mapped top-level window of at
// least 300x300 shows more than two colours (a window's background alone is
// one). Watches with the X damage extension, so it costs nothing while the
// program draws nothing. Prints the milliseconds, then ends the program.
// Usage: paint_probe <program> [args...]   (DISPLAY must be set)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <unordered_set>

#include "bench.h"

namespace {

bool painted(Display* dpy, Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return false;
    if (a.width < 300 || a.height < 300) return false;
    XImage* img = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return false;
    std::unordered_set<unsigned long> colours;
    for (int y = 0; y < a.height && colours.size() <= 2; y += 3)
        for (int x = 0; x < a.width && colours.size() <= 2; x += 3)
            colours.insert(XGetPixel(img, x, y) & 0xffffff);
    XDestroyImage(img);
    return colours.size() > 2;
}

int ignore_errors(Display*, XErrorEvent*) {
    return 0;  // windows come and go while we look
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "paint_probe: no display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    int damage_event = 0, damage_error = 0;
    if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) return 1;
    Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);

    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);  // ours alone carries the figure
        ::execvp(argv[1], argv + 1);
        ::_exit(127);
    }
    std::map<Window, Damage> watched;
    bool done = false;
    auto deadline = t0 + std::chrono::seconds(60);
    const int fd = ConnectionNumber(dpy);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        if (!XPending(dpy)) {
            // Quiet for a moment: look again, in case a paint went to a
            // child window that reports no damage of its own.
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) == 0)
                for (const auto& [w, d] : watched)
                    if (painted(dpy, w)) done = true;
            continue;
        }
        XEvent ev;
        XNextEvent(dpy, &ev);
        Window check = 0;
        if (ev.type == MapNotify && ev.xmap.event == root) {
            Window w = ev.xmap.window;
            if (!watched.contains(w)) watched[w] = XDamageCreate(dpy, w, XDamageReportNonEmpty);
            check = w;
        } else if (ev.type == damage_event + XDamageNotify) {
            auto* d = reinterpret_cast<XDamageNotifyEvent*>(&ev);
            XDamageSubtract(dpy, d->damage, None, None);
            check = d->drawable;
        }
        if (check && painted(dpy, check)) done = true;
    }
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0);
    const bool ended_well = cv::bench::stop_child(pid, "paint_probe");
    XCloseDisplay(dpy);
    if (!done) {
        std::fprintf(stderr, "paint_probe: no painted window within 60 s\n");
        return 1;
    }
    if (!ended_well) return 1;
    std::printf("%.2f\n", ms.count());
    return 0;
}
