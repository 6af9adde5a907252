#include "shell/show.h"

#include <cmath>

#include "core/app_state.h"
#include "core/config.h"
#include "core/events.h"
#include "service/telemetry.h"
#include "webview/app_loop.h"
#include "webview/window.h"

namespace cv::shell {

namespace {

std::atomic<uint8_t> g_show_source{0};
std::atomic<bool> g_shown_once{false};
std::atomic<bool> g_placed_once{false};

Json number_or_null(double v) {
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}

void emit_show_anim(double x, double y) {
    emit_event("show-anim", Json{{"x", number_or_null(x)}, {"y", number_or_null(y)}});
}

}  // namespace

void set_show_source(ShowSource source) {
    g_show_source.store(static_cast<uint8_t>(source));
}

std::optional<std::string_view> window_open_word(ShowSource source, bool seen_before,
                                                 bool visible) {
    if (source == ShowSource::hotkey) return "hotkey";
    if (source == ShowSource::tray) return "tray";
    if (!seen_before) return "start";
    if (visible) return std::nullopt;
    return "other";
}

std::optional<WorkAreaAtCursor> monitor_at_cursor(std::string_view label) {
    if (webview::event_loop_mode() != webview::DisplayMode::gtk) return std::nullopt;
    auto monitors = webview::screen_monitors();
    if (!webview::windows_can_be_placed()) {
        // The compositor places windows and keeps the pointer to itself: the
        // primary monitor, its middle standing in for the pointer.
        if (monitors.empty()) return std::nullopt;
        const webview::ScreenMonitor* m = &monitors.front();
        for (const auto& candidate : monitors)
            if (candidate.primary) m = &candidate;
        const auto& w = m->work_area;
        return WorkAreaAtCursor{
            w.x, w.y, w.width, w.height, w.x + w.width / 2, w.y + w.height / 2, m->scale};
    }
    return work_area_at(webview::pointer_position(), monitors, webview::window_scale(label));
}

void bring_to_front(std::string_view label, uint32_t timestamp) {
    // The X server takes the user's action time as the right to the focus.
    webview::present_window(label, timestamp);
}

void show_at_mouse(std::string_view label, std::optional<bool> center, uint32_t timestamp) {
    if (suppress_first_show_flag().exchange(false)) {
        g_show_source.store(0);
        return;
    }
    auto source = static_cast<ShowSource>(g_show_source.exchange(0));
    const bool seen = g_shown_once.exchange(true);
    const bool visible = webview::window_visible(label);
    if (auto word = window_open_word(source, seen, visible))
        service::track_event("window_open", *word);

    const Config config = load_config();
    auto area = monitor_at_cursor(label);
    if (!area) {
        bring_to_front(label, timestamp);
        emit_show_anim(0, 0);
        return;
    }

    PlacementInput in;
    in.area = *area;
    in.window_scale = webview::window_scale(label).value_or(1.0);
    if (auto outer = webview::window_outer_rect(label))
        in.outer_px = std::pair{outer->width, outer->height};
    in.ui_zoom = config.ui_zoom;
    in.first_placement = !g_placed_once.exchange(true);
    in.stored_w = config.win_w;
    in.stored_h = config.win_h;
    in.centred =
        center.value_or(false) || config.center_on_screen || !webview::windows_can_be_placed();
    const PlacementPlan plan = plan_main_window(in);

    webview::set_window_min_size(label, plan.min_size.first, plan.min_size.second);
    if (plan.size)
        webview::set_window_size(label, static_cast<int>(std::lround(plan.size->first)),
                                 static_cast<int>(std::lround(plan.size->second)));
    webview::set_window_position(label, plan.x, plan.y);
    if (plan.position_twice) webview::set_window_position(label, plan.x, plan.y);
    // The frame extension into the client area is a Windows compositor
    // matter; GTK draws the frameless window as it is.
    bring_to_front(label, timestamp);
    // Some window managers place a window anew when it maps: once more
    // after the map request, where the plan wanted it.
    if (webview::windows_can_be_placed()) webview::set_window_position(label, plan.x, plan.y);
    emit_show_anim(plan.anim_x, plan.anim_y);
}

void reset_show_state_for_tests() {
    g_show_source.store(0);
    g_shown_once.store(false);
    g_placed_once.store(false);
}

}  // namespace cv::shell
