#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/hotkeys.h"
#include "platform/x11_session.h"

namespace cv::platform {

namespace {

// X11 keysym values (X11/keysymdef.h), so no Xlib header is needed.
constexpr uint32_t kXkSpace = 0x0020;
constexpr uint32_t kXkF1 = 0xffbe;

bool has_display() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

}  // namespace

uint32_t keysym_for_key(uint32_t key) {
    if (key >= 'A' && key <= 'Z') return key - 'A' + 'a';  // keysyms of the lower-case letters
    if (key >= '0' && key <= '9') return key;
    if (key >= 112 && key <= 123) return kXkF1 + (key - 112);
    switch (key) {
        case 32:
            return kXkSpace;
        case 37:
            return 0xff51;  // Left
        case 38:
            return 0xff52;  // Up
        case 39:
            return 0xff53;  // Right
        case 40:
            return 0xff54;  // Down
        case 36:
            return 0xff50;  // Home
        case 35:
            return 0xff57;  // End
        case 33:
            return 0xff55;  // Prior (Page Up)
        case 34:
            return 0xff56;  // Next (Page Down)
        case 9:
            return 0xff09;  // Tab
        case 27:
            return 0xff1b;  // Escape
        case 46:
            return 0xffff;  // Delete
        case 45:
            return 0xff63;  // Insert
        case 13:
            return 0xff0d;  // Return
        case 8:
            return 0xff08;  // BackSpace
        default:
            return 0;
    }
}

bool global_hotkeys_available() {
    if (!has_display()) return false;
    const X11Table* x11 = x11_table();
    return x11 && x11->display_reachable();
}

HotkeyStop::HotkeyStop() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

HotkeyStop::~HotkeyStop() {
    if (fd_ >= 0) ::close(fd_);
}

void HotkeyStop::stop() {
    if (fd_ < 0) return;
    uint64_t one = 1;
    ssize_t n = ::write(fd_, &one, sizeof one);
    (void)n;
}

Status run_hotkey_listener(const std::vector<HotkeySpec>& specs, const HotkeyStop& stop,
                           const std::function<void(std::vector<HotkeyOutcome>)>& registered,
                           const std::function<void(uint32_t id, uint32_t time)>& pressed) {
    if (stop.fd() < 0) return fail("eventfd: " + std::string(std::strerror(errno)));
    const X11Table* x11 = has_display() ? x11_table() : nullptr;
    if (!x11) return fail("нет дисплея X11 для глобальных клавиш");
    std::vector<HotkeySpec> by_keysym = specs;
    for (auto& spec : by_keysym) spec.key = keysym_for_key(spec.key);
    return x11->listen_for_hotkeys(by_keysym, stop.fd(), registered, pressed);
}

}  // namespace cv::platform
