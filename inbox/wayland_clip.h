#pragma once
// Clipboard pictures on Wayland, through wl-clipboard's wl-paste: used where
// WAYLAND_DISPLAY is set and wl-paste is on PATH (an X11 connection may not
// see the Wayland clipboard at all). "image/png" as offered, else
// "image/bmp" converted to PNG.
#include <cstdint>
#include <optional>
#include <string>

namespace cv::inbox {

// WAYLAND_DISPLAY set and an executable wl-paste on PATH.
bool wayland_clipboard_usable();

// PNG bytes of the picture on the Wayland clipboard; none when there is no
// picture, wl-paste fails or does not answer within 3 s.
std::optional<std::string> wayland_clipboard_png();

// The clipboard picture's PNG bytes from wl-paste where usable, else from
// the platform's clipboard.
std::optional<std::string> clipboard_png();
// A number that changes with the clipboard: the platform's count, or on
// Wayland (which offers none to a plain client) the picture's fingerprint.
uint64_t clipboard_changes();

}  // namespace cv::inbox
