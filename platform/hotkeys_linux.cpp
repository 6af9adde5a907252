#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/hotkeys.h"

namespace cv::platform {

namespace {

// X11 keysym values (X11/keysymdef.h), so no Xlib header is needed.
constexpr uint32_t kXkSpace = 0x0020;
constexpr uint32_t kXkF1 = 0xffbe;
constexpr uint32_t kXkNumLock = 0xff7f;

struct Connection {
    xcb_connection_t* c = nullptr;
    ~Connection() {
        if (c) xcb_disconnect(c);
    }
};

bool open_display(Connection& conn, int* screen_number) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    conn.c = xcb_connect(display, screen_number);
    return conn.c && !xcb_connection_has_error(conn.c);
}

xcb_screen_t* screen_of(xcb_connection_t* c, int number) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem; ++i, xcb_screen_next(&it))
        if (i == number) return it.data;
    return nullptr;
}

// The keyboard map: every keycode's keysyms, to find a keysym's keycode.
struct KeyMap {
    xcb_keycode_t min = 0;
    int per_code = 0;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> reply{nullptr,
                                                                                  &std::free};

    xcb_keycode_t code_of(uint32_t sym) const {
        if (!reply || per_code <= 0) return 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
        int count = xcb_get_keyboard_mapping_keysyms_length(reply.get());
        // The unshifted column first: "q" is found where Q's key lies.
        for (int col = 0; col < per_code; ++col)
            for (int i = col; i < count; i += per_code)
                if (syms[i] == sym) return static_cast<xcb_keycode_t>(min + i / per_code);
        return 0;
    }
};

KeyMap read_key_map(xcb_connection_t* c) {
    KeyMap map;
    const xcb_setup_t* setup = xcb_get_setup(c);
    map.min = setup->min_keycode;
    auto cookie = xcb_get_keyboard_mapping(c, setup->min_keycode,
                                           setup->max_keycode - setup->min_keycode + 1);
    map.reply.reset(xcb_get_keyboard_mapping_reply(c, cookie, nullptr));
    if (map.reply) map.per_code = map.reply->keysyms_per_keycode;
    return map;
}

// The modifier bit Num Lock sits on (Mod2 on most keyboards).
uint16_t num_lock_mask(xcb_connection_t* c, const KeyMap& keys) {
    xcb_keycode_t num = keys.code_of(kXkNumLock);
    if (!num) return XCB_MOD_MASK_2;
    std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&std::free)> reply(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr), &std::free);
    if (!reply) return XCB_MOD_MASK_2;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
    int per = reply->keycodes_per_modifier;
    for (int mod = 0; mod < 8; ++mod)
        for (int k = 0; k < per; ++k)
            if (codes[mod * per + k] == num) return static_cast<uint16_t>(1u << mod);
    return XCB_MOD_MASK_2;
}

uint16_t x_modifiers(uint32_t flags) {
    uint16_t m = 0;
    if (flags & kHotkeyAlt) m |= XCB_MOD_MASK_1;
    if (flags & kHotkeyControl) m |= XCB_MOD_MASK_CONTROL;
    if (flags & kHotkeyShift) m |= XCB_MOD_MASK_SHIFT;
    if (flags & kHotkeySuper) m |= XCB_MOD_MASK_4;
    return m;
}

struct Grab {
    uint32_t id;
    xcb_keycode_t code;
    uint16_t mods;
};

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
    Connection conn;
    int screen = 0;
    return open_display(conn, &screen);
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
    Connection conn;
    int screen_number = 0;
    if (!open_display(conn, &screen_number)) return fail("нет дисплея X11 для глобальных клавиш");
    xcb_connection_t* c = conn.c;
    xcb_screen_t* screen = screen_of(c, screen_number);
    if (!screen) return fail("нет экрана X11");
    xcb_window_t root = screen->root;

    KeyMap keys = read_key_map(c);
    const uint16_t num = num_lock_mask(c, keys);
    const uint16_t locks[] = {0, XCB_MOD_MASK_LOCK, num,
                              static_cast<uint16_t>(XCB_MOD_MASK_LOCK | num)};

    std::vector<Grab> grabs;
    std::vector<HotkeyOutcome> outcomes;
    for (const auto& spec : specs) {
        HotkeyOutcome out{spec.id, false, {}};
        uint32_t sym = keysym_for_key(spec.key);
        xcb_keycode_t code = sym ? keys.code_of(sym) : 0;
        if (!code) {
            out.error = "клавиши нет на этой клавиатуре";
            outcomes.push_back(std::move(out));
            continue;
        }
        uint16_t mods = x_modifiers(spec.modifiers);
        std::vector<Grab> mine;
        bool refused = false;
        for (uint16_t lock : locks) {
            uint16_t m = static_cast<uint16_t>(mods | lock);
            auto cookie =
                xcb_grab_key_checked(c, 1, root, m, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t* e = xcb_request_check(c, cookie)) {
                // BadAccess: another client holds this combination.
                refused = true;
                std::free(e);
                break;
            }
            mine.push_back(Grab{spec.id, code, m});
        }
        if (refused) {
            for (const auto& g : mine) xcb_ungrab_key(c, g.code, root, g.mods);
            out.error = "сочетание занято другой программой";
        } else {
            out.ok = true;
            grabs.insert(grabs.end(), mine.begin(), mine.end());
        }
        outcomes.push_back(std::move(out));
    }
    xcb_flush(c);
    registered(std::move(outcomes));

    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    bool running = true;
    while (running) {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            if ((ev->response_type & 0x7f) == XCB_KEY_PRESS) {
                auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
                for (const auto& g : grabs)
                    if (g.code == key->detail && g.mods == (key->state & 0xff)) {
                        pressed(g.id, key->time);
                        break;
                    }
            }
            std::free(ev);
        }
        if (xcb_connection_has_error(c)) break;
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno != EINTR) break;
        if (fds[1].revents) running = false;
    }
    for (const auto& g : grabs) xcb_ungrab_key(c, g.code, root, g.mods);
    xcb_flush(c);
    return {};
}

}  // namespace cv::platform
