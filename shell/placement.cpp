#include "shell/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cv::shell {

namespace {

constexpr double kBaseW = 1336, kBaseH = 829;
constexpr double kMargin = 10;  // logical, at the monitor's scale
constexpr double kStoredMinW = 300, kStoredMinH = 200;
constexpr double kFirstShowW = 0.7, kFirstShowH = 0.8;
constexpr double kSizeTolerance = 0.5;
constexpr double kScaleTolerance = 0.01;

bool contains(const webview::ScreenRect& r, double x, double y) {
    return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

double distance_to(const webview::ScreenRect& r, double x, double y) {
    double dx = std::max({r.x - x, 0.0, x - (r.x + r.width)});
    double dy = std::max({r.y - y, 0.0, y - (r.y + r.height)});
    return std::hypot(dx, dy);
}

// Kept within [lo, max(hi, lo)]: a window wider than the room sits at lo.
double clamp_low_wins(double v, double lo, double hi) {
    return std::clamp(v, lo, std::max(hi, lo));
}

}  // namespace

std::optional<WorkAreaAtCursor> work_area_at(std::optional<std::pair<double, double>> pointer,
                                             const std::vector<webview::ScreenMonitor>& monitors,
                                             std::optional<double> window_scale) {
    if (!pointer) return std::nullopt;
    auto [px, py] = *pointer;
    WorkAreaAtCursor out;
    out.cursor_x = px;
    out.cursor_y = py;
    const webview::ScreenMonitor* nearest = nullptr;
    double best = std::numeric_limits<double>::infinity();
    for (const auto& m : monitors) {
        double d = distance_to(m.geometry, px, py);
        if (d < best) {
            best = d;
            nearest = &m;
        }
    }
    if (nearest) {
        out.work_x = nearest->work_area.x;
        out.work_y = nearest->work_area.y;
        out.work_w = nearest->work_area.width;
        out.work_h = nearest->work_area.height;
    } else {
        out.work_w = 1920;
        out.work_h = 1080;
    }
    out.scale = window_scale.value_or(1.0);
    for (const auto& m : monitors)
        if (contains(m.geometry, px, py)) {
            out.scale = m.scale;
            break;
        }
    return out;
}

double placement_zoom(double ui_zoom) {
    double z = std::isfinite(ui_zoom) ? ui_zoom : 1.0;
    z = std::max(0.7, z);
    return z > 1.5 ? 1.5 : z;
}

int32_t to_pixel(double v) {
    if (std::isnan(v)) return 0;
    double r = std::round(v);
    if (r >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (r <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

PlacementPlan plan_main_window(const PlacementInput& in) {
    const WorkAreaAtCursor& a = in.area;
    const double z = placement_zoom(in.ui_zoom);
    const double ws = in.window_scale;
    const double s = a.scale;
    const double m = kMargin * s;
    std::pair<double, double> cur{kBaseW, kBaseH};
    if (in.outer_px) cur = {in.outer_px->first / ws, in.outer_px->second / ws};

    const double fit_w = std::floor((a.work_w - 2 * m) / s);
    const double fit_h = std::floor((a.work_h - 2 * m) / s);

    std::pair<double, double> want = cur;
    if (in.first_placement) {
        if (in.stored_w >= kStoredMinW && in.stored_h >= kStoredMinH)
            want = {in.stored_w, in.stored_h};
        else
            want = {std::round(a.work_w / s * kFirstShowW), std::round(a.work_h / s * kFirstShowH)};
    }

    const double min_w = std::min(std::round(kBaseW * z), fit_w);
    const double min_h = std::min(std::round(kBaseH * z), fit_h);
    PlacementPlan plan;
    plan.min_size = {static_cast<int>(min_w), static_cast<int>(min_h)};

    const double size_w = std::min(std::max(want.first, min_w), fit_w);
    const double size_h = std::min(std::max(want.second, min_h), fit_h);
    if (std::fabs(size_w - cur.first) > kSizeTolerance ||
        std::fabs(size_h - cur.second) > kSizeTolerance)
        plan.size = std::pair{size_w, size_h};

    const double sw = s * size_w, sh = s * size_h;
    double ux, uy;
    if (in.centred) {
        ux = a.work_x + (a.work_w - sw) * 0.5;
        uy = a.work_y + (a.work_h - sh) * 0.5;
    } else {
        ux = a.cursor_x - 0.5 * sw;
        uy = a.cursor_y - 0.5 * sh;
    }
    const double x = clamp_low_wins(ux, a.work_x + m, a.work_x + a.work_w - sw - m);
    const double y = clamp_low_wins(uy, a.work_y + m, a.work_y + a.work_h - sh - m);
    plan.x = to_pixel(x);
    plan.y = to_pixel(y);
    plan.position_twice = std::fabs(s - ws) > kScaleTolerance;

    if (in.centred) {
        plan.anim_x = size_w * 0.5 / z;
        plan.anim_y = size_h * 0.5 / z;
    } else {
        plan.anim_x = (a.cursor_x - x) / s / z;
        plan.anim_y = (a.cursor_y - y) / s / z;
    }
    return plan;
}

std::pair<int32_t, int32_t> plan_quick_window(const WorkAreaAtCursor& a,
                                              std::pair<double, double> logical_size) {
    const double s = a.scale;
    const double sw = s * logical_size.first, sh = s * logical_size.second;
    const double m = 8 * s;
    const double x =
        clamp_low_wins(a.cursor_x - 26 * s, a.work_x + m, a.work_x + a.work_w - sw - m);
    const double y =
        clamp_low_wins(a.cursor_y - 24 * s, a.work_y + m, a.work_y + a.work_h - sh - m);
    return {to_pixel(x), to_pixel(y)};
}

}  // namespace cv::shell
