#pragma once
// Every request to bring the main window up goes through show_at_mouse: the
// page, the tray, the main hotkey, quick_expand and a second start. It
// counts the opening, sizes the window for the monitor under the pointer,
// places it at the pointer (or centred), brings it to the front and tells
// the page where its opening animation starts ("show-anim").
//
// Window functions here run on the window loop (webview/app_loop.h); the
// flags are atomics that any thread may set.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "shell/placement.h"

namespace cv::shell {

// Why the next show happens; read and reset by every show_at_mouse.
enum class ShowSource : uint8_t { none = 0, hotkey = 1, tray = 2 };
void set_show_source(ShowSource source);

// The word the "window_open" event carries for a show, or none (a show of
// an already visible window that nobody marked).
std::optional<std::string_view> window_open_word(ShowSource source, bool seen_before, bool visible);

// Window loop. `timestamp`: the X server time of the key press or click
// that asked for it (0: now).
void show_at_mouse(std::string_view label, std::optional<bool> center, uint32_t timestamp = 0);

// The monitor under the pointer for a window; on displays that keep the
// pointer to themselves (Wayland) the primary monitor with its middle as the
// pointer. None headless. Window loop.
std::optional<WorkAreaAtCursor> monitor_at_cursor(std::string_view label);

// Shows the window, raises it and gives it the keyboard focus. Window loop.
void bring_to_front(std::string_view label, uint32_t timestamp = 0);

// Tests: the once-a-process flags back to a fresh start.
void reset_show_state_for_tests();

}  // namespace cv::shell
