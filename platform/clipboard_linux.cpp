#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/clipboard.h"

namespace cv::platform {

namespace {

std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}
ClipboardFilesHook& hook_slot() {
    static ClipboardFilesHook hook;
    return hook;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]);
            int lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// ---- X11 selection reading over XCB (errors come back per request, so no
// process-wide error handler is touched) ---------------------------------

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

// The selection's value in `target` form, or none.
std::optional<std::string> read_selection(xcb_connection_t* c, xcb_window_t window,
                                          xcb_atom_t selection, xcb_atom_t target,
                                          xcb_atom_t property, xcb_atom_t incr) {
    xcb_convert_selection(c, window, selection, target, property, XCB_CURRENT_TIME);
    xcb_flush(c);
    auto notify = wait_for_notify(c, std::chrono::milliseconds(1500));
    if (!notify || notify->property == XCB_ATOM_NONE) return std::nullopt;
    auto cookie = xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                   16 * 1024 * 1024 / 4);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, cookie, nullptr), &std::free);
    // An incremental transfer is for values far larger than any file list.
    if (!reply || reply->type == incr || reply->format != 8) return std::nullopt;
    auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(data, static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

std::vector<std::string> read_x11_clipboard() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return {};
    Connection conn;
    int screen_number = 0;
    conn.c = xcb_connect(nullptr, &screen_number);
    if (!conn.c || xcb_connection_has_error(conn.c)) return {};
    auto* c = conn.c;

    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return {};
    xcb_screen_t* screen = it.data;

    xcb_atom_t clipboard = intern(c, "CLIPBOARD");
    xcb_atom_t property = intern(c, "CV_CLIPBOARD_FILES");
    xcb_atom_t incr = intern(c, "INCR");
    if (clipboard == XCB_ATOM_NONE || property == XCB_ATOM_NONE) return {};

    auto owner_cookie = xcb_get_selection_owner(c, clipboard);
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, owner_cookie, nullptr), &std::free);
    if (!owner || owner->owner == XCB_WINDOW_NONE) return {};

    xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);

    for (std::string_view name : {"text/uri-list", "x-special/gnome-copied-files"}) {
        xcb_atom_t target = intern(c, name);
        if (target == XCB_ATOM_NONE) continue;
        if (auto text = read_selection(c, window, clipboard, target, property, incr)) {
            xcb_destroy_window(c, window);
            return paths_from_uri_list(*text);
        }
    }
    xcb_destroy_window(c, window);
    return {};
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view text) {
    std::vector<std::string> paths;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        constexpr std::string_view scheme = "file://";
        if (line.substr(0, scheme.size()) != scheme) continue;
        std::string_view rest = line.substr(scheme.size());
        // Only the local host: "file:///p" or "file://localhost/p".
        if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
        if (rest.empty() || rest.front() != '/') continue;
        std::string path = percent_decode(rest);
        if (path.find('\0') != std::string::npos) continue;  // no file has such a name
        paths.push_back(std::move(path));
    }
    return paths;
}

void set_clipboard_files_hook(ClipboardFilesHook hook) {
    std::lock_guard lock(hook_mutex());
    hook_slot() = std::move(hook);
}

std::vector<std::string> clipboard_file_paths() {
    ClipboardFilesHook hook;
    {
        std::lock_guard lock(hook_mutex());
        hook = hook_slot();
    }
    if (hook) return hook();
    return read_x11_clipboard();
}

}  // namespace cv::platform
