#pragma once
// The X11 side of the platform layer (Xlib, the screen saver extension,
// XCB), loaded on first use (docs/design.md, library families): the program
// links none of it, so a start without a display never loads it. The table
// speaks the program's own types; callers check for a display first.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/hotkeys.h"

namespace cv::platform {

struct X11Table {
    // Milliseconds since the last keyboard or pointer input, from the screen
    // saver extension (one display connection for the process, opened on
    // first use); none without a display or the extension.
    std::optional<uint64_t> (*idle_ms)();
    // The clipboard's file list as the owner gives it ("text/uri-list", else
    // GNOME's copied-files form); none when the clipboard holds no files.
    std::optional<std::string> (*clipboard_uri_list)();
    // A count of the clipboard's owner changes (XFixes selection events on
    // one connection kept for the process; without the extension, changes
    // of the owner window); 0 without a display.
    uint64_t (*clipboard_change_count)();
    // The clipboard's picture as its target name ("image/png", else
    // "image/bmp") and bytes, large values through INCR included; none
    // when the owner offers neither.
    std::optional<std::pair<std::string, std::string>> (*clipboard_picture)();
    // Whether an X11 display can be opened now.
    bool (*display_reachable)();
    // run_hotkey_listener (platform/hotkeys.h) with each spec's key given as
    // its keysym and the stop switch as its eventfd.
    Status (*listen_for_hotkeys)(const std::vector<HotkeySpec>& by_keysym, int stop_fd,
                                 const std::function<void(std::vector<HotkeyOutcome>)>& registered,
                                 const std::function<void(uint32_t id, uint32_t time)>& pressed);
};

// The loaded module's table; none when it cannot be loaded. From any thread.
const X11Table* x11_table();

}  // namespace cv::platform

// The module's one export (platform/x11_module.cpp).
extern "C" const cv::platform::X11Table* cv_x11_table();
