#include "shell/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using cv::shell::PlacementInput;
using cv::shell::plan_main_window;
using cv::shell::WorkAreaAtCursor;
using cv::webview::ScreenMonitor;
using cv::webview::ScreenRect;

WorkAreaAtCursor area(double w, double h, double cx, double cy, double scale = 1.0) {
    return WorkAreaAtCursor{0, 0, w, h, cx, cy, scale};
}

TEST(Placement, ZoomKeptInItsRange) {
    EXPECT_EQ(cv::shell::placement_zoom(2.0), 1.5);
    EXPECT_EQ(cv::shell::placement_zoom(0.5), 0.7);
    EXPECT_EQ(cv::shell::placement_zoom(std::nan("")), 1.0);
    EXPECT_EQ(cv::shell::placement_zoom(std::numeric_limits<double>::infinity()), 1.0);
    EXPECT_EQ(cv::shell::placement_zoom(1.2), 1.2);
}

TEST(Placement, PixelsRoundAwayFromZeroAndSaturate) {
    EXPECT_EQ(cv::shell::to_pixel(2.5), 3);
    EXPECT_EQ(cv::shell::to_pixel(-2.5), -3);
    EXPECT_EQ(cv::shell::to_pixel(std::nan("")), 0);
    EXPECT_EQ(cv::shell::to_pixel(1e12), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(cv::shell::to_pixel(-1e12), std::numeric_limits<int32_t>::min());
}

TEST(Placement, FitAndMinimumOnAFullHdWorkArea) {
    PlacementInput in;
    in.area = area(1920, 1040, 960, 520);
    in.outer_px = std::pair{1336.0, 829.0};
    auto plan = plan_main_window(in);
    EXPECT_EQ(plan.min_size, (std::pair{1336, 829}));
    EXPECT_FALSE(plan.size);  // already that size
    in.ui_zoom = 1.5;         // 2004 x 1244 wanted: the fit wins
    plan = plan_main_window(in);
    EXPECT_EQ(plan.min_size, (std::pair{1900, 1020}));
    ASSERT_TRUE(plan.size);
    EXPECT_EQ(*plan.size, (std::pair{1900.0, 1020.0}));
}

TEST(Placement, FirstShowTakesTheStoredSizeOnlyWhenUsable) {
    struct Case {
        const char* name;
        double stored_w, stored_h;
        std::pair<double, double> want;
    };
    // Zoom 0.7 so the minimum (935 x 580) does not hide the wanted size.
    const Case cases[] = {
        {"usable stored size", 1000, 700, {1000, 700}},
        {"too narrow: 70 % x 80 % of the work area", 290, 900, {1344, 832}},
        {"too low", 1000, 199, {1344, 832}},
    };
    for (const auto& c : cases) {
        PlacementInput in;
        in.area = area(1920, 1040, 960, 520);
        in.ui_zoom = 0.7;
        in.first_placement = true;
        in.stored_w = c.stored_w;
        in.stored_h = c.stored_h;
        auto plan = plan_main_window(in);
        ASSERT_TRUE(plan.size) << c.name;
        EXPECT_EQ(*plan.size, c.want) << c.name;
    }
    // Later shows keep the window's size.
    PlacementInput later;
    later.area = area(1920, 1040, 960, 520);
    later.ui_zoom = 0.7;
    later.stored_w = 1000;
    later.stored_h = 700;
    later.outer_px = std::pair{1200.0, 800.0};
    EXPECT_FALSE(plan_main_window(later).size);
}

TEST(Placement, CentredOnThePointerAndTheAnimationAtThePointer) {
    PlacementInput in;
    in.area = area(1920, 1040, 900, 500);
    in.outer_px = std::pair{1336.0, 829.0};
    auto plan = plan_main_window(in);
    EXPECT_EQ(plan.x, 232);  // 900 - 668
    EXPECT_EQ(plan.y, 86);   // 500 - 414.5 = 85.5, rounded away from zero
    EXPECT_DOUBLE_EQ(plan.anim_x, 668);
    EXPECT_DOUBLE_EQ(plan.anim_y, 414.5);
}

TEST(Placement, PointerNearAnEdgeKeepsTheWindowTenPixelsInside) {
    PlacementInput in;
    in.area = area(1920, 1040, 1910, 1030);
    in.outer_px = std::pair{1336.0, 829.0};
    in.ui_zoom = 1.25;  // page pixels: the animation point divides by the zoom
    in.outer_px = std::pair{1670.0, 1036.0};
    auto plan = plan_main_window(in);
    // Size 1670 x 1020 (fit), so x = 1920 - 1670 - 10, y = 10.
    EXPECT_EQ(plan.x, 240);
    EXPECT_EQ(plan.y, 10);
    EXPECT_DOUBLE_EQ(plan.anim_x, (1910.0 - 240) / 1.25);
    EXPECT_DOUBLE_EQ(plan.anim_y, (1030.0 - 10) / 1.25);
}

TEST(Placement, CentreOnScreenUsesTheWorkAreaAndTheWindowMiddle) {
    PlacementInput in;
    in.area = WorkAreaAtCursor{1920, 40, 1920, 1040, 2000, 100, 1.0};
    in.outer_px = std::pair{1336.0, 829.0};
    in.centred = true;
    auto plan = plan_main_window(in);
    EXPECT_EQ(plan.x, 1920 + 292);
    EXPECT_EQ(plan.y, 40 + 106);  // 105.5 rounded
    EXPECT_DOUBLE_EQ(plan.anim_x, 668);
    EXPECT_DOUBLE_EQ(plan.anim_y, 414.5);
}

TEST(Placement, ScaledMonitorAndAWindowOfAnotherScale) {
    PlacementInput in;
    in.area = area(3840, 2080, 1920, 1040, 2.0);
    in.window_scale = 1.0;
    in.outer_px = std::pair{1336.0, 829.0};
    auto plan = plan_main_window(in);
    EXPECT_TRUE(plan.position_twice);
    EXPECT_EQ(plan.min_size, (std::pair{1336, 829}));
    EXPECT_EQ(plan.x, 1920 - 1336);  // physical width 2672
    EXPECT_DOUBLE_EQ(plan.anim_x, 668);
}

TEST(Placement, MonitorUnderThePointer) {
    std::vector<ScreenMonitor> monitors = {
        {ScreenRect{0, 0, 1920, 1080}, ScreenRect{0, 0, 1920, 1040}, 1.0, true},
        {ScreenRect{1920, 0, 2560, 1440}, ScreenRect{1920, 30, 2560, 1410}, 2.0, false},
    };
    auto a = cv::shell::work_area_at(std::pair{2000.0, 100.0}, monitors, 1.0);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, (WorkAreaAtCursor{1920, 30, 2560, 1410, 2000, 100, 2.0}));
    // Right edge is outside: the second monitor; beyond every monitor the
    // nearest gives the work area and the window its scale.
    a = cv::shell::work_area_at(std::pair{1920.0, 0.0}, monitors, 1.0);
    EXPECT_EQ(a->scale, 2.0);
    a = cv::shell::work_area_at(std::pair{-50.0, 500.0}, monitors, 1.5);
    EXPECT_EQ(*a, (WorkAreaAtCursor{0, 0, 1920, 1040, -50, 500, 1.5}));
    a = cv::shell::work_area_at(std::pair{10.0, 10.0}, {}, std::nullopt);
    EXPECT_EQ(*a, (WorkAreaAtCursor{0, 0, 1920, 1080, 10, 10, 1.0}));
    EXPECT_FALSE(cv::shell::work_area_at(std::nullopt, monitors, 1.0));
}

TEST(Placement, QuickWindowBesideThePointerInsideTheWorkArea) {
    auto a = area(1920, 1040, 500, 400);
    EXPECT_EQ(cv::shell::plan_quick_window(a, {300, 226}), (std::pair<int32_t, int32_t>{474, 376}));
    a.cursor_x = 1915;  // near the right edge: 8 pixels inside
    EXPECT_EQ(cv::shell::plan_quick_window(a, {300, 226}).first, 1920 - 300 - 8);
    a.scale = 2.0;
    a.cursor_x = 10;
    a.cursor_y = 10;
    EXPECT_EQ(cv::shell::plan_quick_window(a, {300, 226}), (std::pair<int32_t, int32_t>{16, 16}));
}

}  // namespace
