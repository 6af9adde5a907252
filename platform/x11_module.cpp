// The X11 module (libcv_x11.so): everything of the platform layer that
// talks to the X server, linked against Xlib, the screen saver extension
// and XCB. Loaded through x11_table() only.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/scrnsaver.h>
#include <poll.h>
#include <xcb/xcb.h>
// Xlib's own macro; the program's Status is the result type.
#undef Status

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>

#include "platform/x11_session.h"

namespace cv::platform {

namespace {

// ---- last-input time ----------------------------------------------------

struct IdleDisplay {
    std::mutex mu;
    Display* display = nullptr;
    bool tried = false;
    bool has_extension = false;
};

std::optional<uint64_t> idle_ms() {
    static IdleDisplay s;
    std::lock_guard lock(s.mu);
    // One connection for the process, opened on first use.
    if (!s.tried) {
        s.tried = true;
        s.display = XOpenDisplay(nullptr);
        if (s.display) {
            int event_base = 0, error_base = 0;
            s.has_extension = XScreenSaverQueryExtension(s.display, &event_base, &error_base) != 0;
        }
    }
    if (!s.display || !s.has_extension) return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return std::nullopt;
    std::optional<uint64_t> idle;
    if (XScreenSaverQueryInfo(s.display, DefaultRootWindow(s.display), info) != 0)
        idle = info->idle;
    XFree(info);
    return idle;
}

// ---- the clipboard's selection over XCB (errors come back per request, so
// no process-wide error handler is touched) --------------------------------

struct Connection {
    xcb_connection_t* c = nullptr;
    ~Connection() {
        if (c) xcb_disconnect(c);
    }
};

xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Waits for the owner's SelectionNotify; none when it does not come in time.
std::optional<xcb_selection_notify_event_t> wait_for_notify(xcb_connection_t* c,
                                                            std::chrono::milliseconds budget) {
    auto deadline = std::chrono::steady_clock::now() + budget;
    while (true) {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> hold(ev, &std::free);
            if ((ev->response_type & 0x7f) == XCB_SELECTION_NOTIFY)
                return *reinterpret_cast<xcb_selection_notify_event_t*>(ev);
        }
        if (xcb_connection_has_error(c)) return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
}

// ---- clipboard files and pictures -----------------------------------------

struct ChangeWatch {
    std::mutex mu;
    Display* display = nullptr;
    bool tried = false;
    bool xfixes = false;
    int event_base = 0;
    Atom clipboard = 0;
    Window last_owner = 0;
    uint64_t count = 0;
};

uint64_t clipboard_change_count() {
    static ChangeWatch w;
    std::lock_guard lock(w.mu);
    if (!w.tried) {
        w.tried = true;
        w.display = XOpenDisplay(nullptr);
        if (w.display) {
            w.clipboard = XInternAtom(w.display, "CLIPBOARD", False);
            int error_base = 0;
            w.xfixes = XFixesQueryExtension(w.display, &w.event_base, &error_base) != 0;
            if (w.xfixes) {
                XFixesSelectSelectionInput(w.display, DefaultRootWindow(w.display), w.clipboard,
                                           XFixesSetSelectionOwnerNotifyMask |
                                               XFixesSelectionWindowDestroyNotifyMask |
                                               XFixesSelectionClientCloseNotifyMask);
                XFlush(w.display);
            }
        }
    }
    if (!w.display) return 0;
    if (w.xfixes) {
        while (XPending(w.display) > 0) {
            XEvent ev;
            XNextEvent(w.display, &ev);
            if (ev.type == w.event_base + XFixesSelectionNotify) ++w.count;
        }
    } else if (Window owner = XGetSelectionOwner(w.display, w.clipboard); owner != w.last_owner) {
        w.last_owner = owner;
        ++w.count;
    }
    return w.count + 1;
}

// Pictures can be large: at most this much is taken from the owner; a file
// list is far smaller.
constexpr size_t kMaxPictureBytes = size_t(256) << 20;
constexpr size_t kMaxListBytes = size_t(16) << 20;

struct PropertyValue {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::string bytes;
};

// Reads and deletes the whole property.
std::optional<PropertyValue> take_property(xcb_connection_t* c, xcb_window_t window,
                                           xcb_atom_t property) {
    auto cookie = xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                   static_cast<uint32_t>(kMaxPictureBytes / 4));
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, cookie, nullptr), &std::free);
    if (!reply || reply->bytes_after > 0) return std::nullopt;
    PropertyValue v;
    v.type = reply->type;
    auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    int len = xcb_get_property_value_length(reply.get());
    if (len > 0) v.bytes.assign(data, static_cast<size_t>(len));
    return v;
}

// Waits for a new value of `property` on `window`.
bool wait_for_new_value(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                        std::chrono::milliseconds budget) {
    auto deadline = std::chrono::steady_clock::now() + budget;
    while (true) {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> hold(ev, &std::free);
            if ((ev->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
            auto* pn = reinterpret_cast<xcb_property_notify_event_t*>(ev);
            if (pn->window == window && pn->atom == property && pn->state == XCB_PROPERTY_NEW_VALUE)
                return true;
        }
        if (xcb_connection_has_error(c)) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
}

// The selection in `target` form, whole or in INCR pieces.
std::optional<std::string> read_large_selection(xcb_connection_t* c, xcb_window_t window,
                                                xcb_atom_t selection, xcb_atom_t target,
                                                xcb_atom_t property, xcb_atom_t incr,
                                                size_t max_bytes) {
    xcb_convert_selection(c, window, selection, target, property, XCB_CURRENT_TIME);
    xcb_flush(c);
    auto notify = wait_for_notify(c, std::chrono::milliseconds(1500));
    if (!notify || notify->property == XCB_ATOM_NONE) return std::nullopt;
    auto first = take_property(c, window, property);
    xcb_flush(c);
    if (!first) return std::nullopt;
    if (first->type != incr) {
        if (first->bytes.size() > max_bytes) return std::nullopt;
        return std::move(first->bytes);
    }
    // Deleting the INCR property asked for the first piece.
    std::string out;
    while (true) {
        if (!wait_for_new_value(c, window, property, std::chrono::milliseconds(1500)))
            return std::nullopt;
        auto piece = take_property(c, window, property);
        xcb_flush(c);
        if (!piece) return std::nullopt;
        if (piece->bytes.empty()) return out;
        if (out.size() + piece->bytes.size() > max_bytes) return std::nullopt;
        out += piece->bytes;
    }
}

// The first of `targets` the clipboard's owner gives, as {target, bytes}:
// through a window of our own and `property_name`, at most `max_bytes`.
std::optional<std::pair<std::string, std::string>> clipboard_first_form(
    std::string_view property_name, std::initializer_list<std::string_view> targets,
    size_t max_bytes) {
    Connection conn;
    int screen_number = 0;
    conn.c = xcb_connect(nullptr, &screen_number);
    if (!conn.c || xcb_connection_has_error(conn.c)) return std::nullopt;
    auto* c = conn.c;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return std::nullopt;
    xcb_screen_t* screen = it.data;

    xcb_atom_t clipboard = intern(c, "CLIPBOARD");
    xcb_atom_t property = intern(c, property_name);
    xcb_atom_t incr = intern(c, "INCR");
    if (clipboard == XCB_ATOM_NONE || property == XCB_ATOM_NONE) return std::nullopt;
    auto owner_cookie = xcb_get_selection_owner(c, clipboard);
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, owner_cookie, nullptr), &std::free);
    if (!owner || owner->owner == XCB_WINDOW_NONE) return std::nullopt;

    xcb_window_t window = xcb_generate_id(c);
    uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, XCB_CW_EVENT_MASK, &events);
    std::optional<std::pair<std::string, std::string>> out;
    for (std::string_view name : targets) {
        xcb_atom_t target = intern(c, name);
        if (target == XCB_ATOM_NONE) continue;
        if (auto bytes =
                read_large_selection(c, window, clipboard, target, property, incr, max_bytes);
            bytes && !bytes->empty()) {
            out.emplace(std::string(name), std::move(*bytes));
            break;
        }
    }
    xcb_destroy_window(c, window);
    return out;
}

std::optional<std::string> clipboard_uri_list() {
    auto got = clipboard_first_form(
        "CV_CLIPBOARD_FILES", {"text/uri-list", "x-special/gnome-copied-files"}, kMaxListBytes);
    if (!got) return std::nullopt;
    return std::move(got->second);
}

std::optional<std::pair<std::string, std::string>> clipboard_picture() {
    return clipboard_first_form("CV_CLIPBOARD_PICTURE", {"image/png", "image/bmp"},
                                kMaxPictureBytes);
}

// ---- global shortcuts: key grabs on the root window --------------------

// X11 keysym values (X11/keysymdef.h), so no Xlib header is needed.
constexpr uint32_t kXkNumLock = 0xff7f;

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

bool display_reachable() {
    Connection conn;
    int screen = 0;
    return open_display(conn, &screen);
}

Status listen_for_hotkeys(const std::vector<HotkeySpec>& specs, int stop_fd,
                          const std::function<void(std::vector<HotkeyOutcome>)>& registered,
                          const std::function<void(uint32_t id, uint32_t time)>& pressed) {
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
        uint32_t sym = spec.key;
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

    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {stop_fd, POLLIN, 0}};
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

const X11Table kTable{
    .idle_ms = idle_ms,
    .clipboard_uri_list = clipboard_uri_list,
    .clipboard_change_count = clipboard_change_count,
    .clipboard_picture = clipboard_picture,
    .display_reachable = display_reachable,
    .listen_for_hotkeys = listen_for_hotkeys,
};

}  // namespace

}  // namespace cv::platform

extern "C" const cv::platform::X11Table* cv_x11_table() {
    return &cv::platform::kTable;
}
