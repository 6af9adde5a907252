#pragma once
// Where and how big the main window opens, and where the quick window opens:
// the arithmetic of show_at_mouse and of the quick hotkey as pure functions
// of what the display reports, so every rule is tested without a display.
//
// Units: physical pixels are device pixels; logical pixels are physical
// divided by a scale factor; page pixels are logical divided by the UI zoom.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "webview/window.h"

namespace cv::shell {

// The monitor under the pointer: its work area and the pointer, physical
// pixels, and its scale factor.
struct WorkAreaAtCursor {
    bool operator==(const WorkAreaAtCursor&) const = default;
    double work_x = 0, work_y = 0, work_w = 0, work_h = 0;
    double cursor_x = 0, cursor_y = 0;
    double scale = 1.0;
};

// The work area of the monitor nearest to the pointer ((0, 0, 1920, 1080)
// when there is none) with the scale of the first monitor whose rectangle
// holds the pointer (else the window's scale, else 1.0). None without a
// pointer position.
std::optional<WorkAreaAtCursor> work_area_at(std::optional<std::pair<double, double>> pointer,
                                             const std::vector<webview::ScreenMonitor>& monitors,
                                             std::optional<double> window_scale);

// The zoom the page applies, as placement counts it: not finite 1.0, then
// kept within 0.7..1.5.
double placement_zoom(double ui_zoom);

// A physical coordinate as the display takes it: rounded half away from
// zero, saturated to 32 bits, not a number 0.
int32_t to_pixel(double v);

struct PlacementInput {
    WorkAreaAtCursor area;
    double window_scale = 1.0;                          // 1.0 when unreadable
    std::optional<std::pair<double, double>> outer_px;  // the window's outer size
    double ui_zoom = 1.0;
    bool first_placement = false;       // the stored size may be used (once a process)
    double stored_w = 0, stored_h = 0;  // win_w, win_h (logical)
    bool centred = false;               // `center` or center_on_screen
};

struct PlacementPlan {
    std::pair<int, int> min_size;                   // logical
    std::optional<std::pair<double, double>> size;  // logical; none: keep the size
    int32_t x = 0, y = 0;                           // physical
    bool position_twice = false;                    // the window's scale differs from the monitor's
    double anim_x = 0, anim_y = 0;                  // page pixels from the window's top-left
};

PlacementPlan plan_main_window(const PlacementInput& in);

// The quick window beside the pointer: (cursor - (26, 24) logical), kept
// 8 logical pixels inside the work area. `logical_size` is the window's size
// (300 x 226 when unreadable).
std::pair<int32_t, int32_t> plan_quick_window(const WorkAreaAtCursor& area,
                                              std::pair<double, double> logical_size);

}  // namespace cv::shell
