#pragma once
// The two global shortcuts: `shortcut` toggles the main window, and
// `quick_shortcut` the quick window at the pointer. One listener thread
// holds both grabs (platform/hotkeys.h); every change of a shortcut starts
// it anew. Registrations that fail are logged, kept for the page
// (`hotkey_failures`) and announced with "hotkey-failed".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::shell {

// The no-repeat flag every registration carries, under the modifier flags
// Alt 1, Control 2, Shift 4, Super 8.
inline constexpr uint32_t kNoRepeat = 0x4000;

struct ParsedShortcut {
    bool operator==(const ParsedShortcut&) const = default;
    uint32_t modifiers = kNoRepeat;
    uint32_t key = 0;  // virtual-key code
};

// "Ctrl+Shift+F5" -> (16390, 116). Parts are split at every "+", nothing is
// trimmed; unknown modifier words are ignored; none when the key is not one
// of the known names.
std::optional<ParsedShortcut> parse_shortcut(std::string_view text);

struct HotkeyFailure {
    bool operator==(const HotkeyFailure&) const = default;
    uint32_t id = 0;  // 1 the main shortcut, 2 the quick one
    std::string shortcut;
};
// On the wire: [id, shortcut].
Json failures_json(const std::vector<HotkeyFailure>& failures);

// (Re)starts the listener with the config's shortcuts and answers the
// failures of this registration (also kept and emitted). Waits up to 1 s for
// the old listener and 2 s for the new one's outcome. An empty shortcut
// registers nothing and is no failure. Without an X11 display nothing is
// registered, only unparsable texts are failures, and
// `global_hotkeys_state` says why.
std::vector<HotkeyFailure> register_hotkeys();

// The latest registration's failures.
std::vector<HotkeyFailure> hotkey_failures();

// {"available": bool, "reason": text}: whether global shortcuts can work on
// this desktop at all (no X11 display: Wayland without XWayland, headless).
Json global_hotkeys_state();

// The settings' shortcut change: null, or the error text for the page. A
// text that names no key (or is longer than any real combination) is
// refused at once, as «<its first 40 characters>» — не сочетание клавиш,
// before anything is stored or registered.
Status update_shortcut(std::string_view shortcut);
Status update_quick_shortcut(std::string_view shortcut);

// What a press does, on the window loop: toggles "main" (id 1) or the quick
// window (id 2). `time` is the X server time of the press.
void on_hotkey_pressed(uint32_t id, uint32_t time);

// Stops the listener (exit).
void stop_hotkeys();

}  // namespace cv::shell
