#pragma once
// System-wide keyboard shortcuts. On Linux: key grabs on the X11 root window
// over a connection of the listener's own (XCB, so a refused grab comes back
// as the request's error and no process-wide error handler is touched).
// Where no X11 display can be reached (Wayland without XWayland, headless)
// global shortcuts are unavailable.
//
// Shortcuts are given in the program's own numbers: modifier flags Alt 1,
// Control 2, Shift 4, Super 8, and a key as its virtual-key code (65..90
// letters, 48..57 digits, 112..123 F1..F12, 32 space, 13 Enter, ...).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace cv::platform {

inline constexpr uint32_t kHotkeyAlt = 1;
inline constexpr uint32_t kHotkeyControl = 2;
inline constexpr uint32_t kHotkeyShift = 4;
inline constexpr uint32_t kHotkeySuper = 8;

struct HotkeySpec {
    uint32_t id = 0;
    uint32_t modifiers = 0;  // the flags above; others are ignored
    uint32_t key = 0;        // virtual-key code
};

struct HotkeyOutcome {
    uint32_t id = 0;
    bool ok = false;
    std::string error;  // why it was refused, when not ok
};

// The X11 keysym of a virtual-key code; 0 when the key has none.
uint32_t keysym_for_key(uint32_t key);

// Whether a display for global shortcuts can be reached now.
bool global_hotkeys_available();

// The listener's stop switch: an eventfd. Made before the listener runs;
// stop() may be called from any thread, any number of times.
class HotkeyStop {
  public:
    HotkeyStop();
    ~HotkeyStop();
    HotkeyStop(const HotkeyStop&) = delete;
    HotkeyStop& operator=(const HotkeyStop&) = delete;
    void stop();
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// Runs on the calling thread until `stop`: grabs every spec (also with
// Caps Lock and Num Lock held, so those locks don't switch a shortcut off),
// reports each spec's outcome once through `registered`, then calls
// `pressed` (on this thread, with the X server's time of the press) for
// every press of a grabbed shortcut. Releases its grabs before it returns.
// Fails before `registered` when no display can be opened.
Status run_hotkey_listener(const std::vector<HotkeySpec>& specs, const HotkeyStop& stop,
                           const std::function<void(std::vector<HotkeyOutcome>)>& registered,
                           const std::function<void(uint32_t id, uint32_t time)>& pressed);

}  // namespace cv::platform
