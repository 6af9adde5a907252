// The window, dock, dialog and shortcut rows as the dispatcher calls them,
// with headless windows on a loop thread of the test's own.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "commands/row_test_support.h"
#include "core/config.h"
#include "core/files.h"
#include "core/test_fixtures.h"
#include "webview/app_loop.h"
#include "webview/window.h"

namespace cv::cmd {
namespace {

class WindowRows : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(webview::init_event_loop(webview::DisplayMode::headless, nullptr));
        // The first case may ask for the windows at once: wait until they are.
        auto made = std::make_shared<std::promise<void>>();
        auto ready = made->get_future();
        loop_ = new std::thread([made] {
            webview::post_to_main([made] {
                (void)webview::create_windows(webview::program_windows());
                made->set_value();
            });
            webview::run_event_loop(nullptr);
        });
        ready.wait();
    }
    static void TearDownTestSuite() {
        webview::quit_event_loop();
        loop_->join();
        delete loop_;
    }
    cv::testing::TempDir tmp;
    cv::testing::ScopedEnv env{{"APPDATA", (tmp / "roaming").string()},
                               {"DISPLAY", std::nullopt},
                               {"CV_DIALOG_ANSWERS", (tmp / "answers").string()}};
    static std::thread* loop_;
};
std::thread* WindowRows::loop_ = nullptr;

TEST_F(WindowRows, DockSettingsStoreTheirKeys) {
    struct Case {
        const char* set;
        Json args;
        const char* get;
        Json want;
    };
    const Case cases[] = {
        {"set_dock_edge", {{"edge", "bottom"}}, "get_dock_edge", "bottom"},
        {"set_dock_edge", {{"edge", "Bottom"}}, "get_dock_edge", "left"},
        {"set_dock_edge", {{"edge", ""}}, "get_dock_edge", "left"},
        {"set_dock_autohide", {{"enabled", false}}, "get_dock_autohide", false},
        {"set_dock_to_resolve", {{"enabled", true}}, "get_dock_to_resolve", true},
        {"set_center_on_screen", {{"enabled", true}}, "get_center_on_screen", true},
    };
    for (const auto& c : cases) {
        auto r = call(c.set, c.args);
        ASSERT_TRUE(r) << c.set << ": " << r.error();
        EXPECT_EQ(*r, Json(nullptr));
        EXPECT_EQ(call(c.get).value(), c.want) << c.set << " " << c.args.dump();
    }
    ASSERT_TRUE(call("set_dock_mode", {{"enabled", true}}));
    EXPECT_TRUE(load_config().dock_mode);
    update_config([](Config& c) {
        c.dock_off_x = -4;
        c.dock_w = 9;
    });
    ASSERT_TRUE(call("reset_dock_calibration"));
    EXPECT_EQ(load_config().dock_off_x, 0);
    EXPECT_EQ(load_config().dock_w, 0u);
    EXPECT_EQ(call("set_dock_edge").error(),
              "invalid args `edge` for command `set_dock_edge`: command set_dock_edge missing "
              "required key edge");
}

TEST_F(WindowRows, WithoutADisplayTheWindowRowsAnswerTheirFallbacks) {
    EXPECT_EQ(call("get_work_area").value(), Json::parse("[0,0,1920,1080]"));
    EXPECT_EQ(call("cursor_in_window").value(), Json(nullptr));
    EXPECT_EQ(call("quick_is_front").value(), Json(false));
    EXPECT_EQ(call("set_window_transparent", {{"transparent", true}}).value(), Json(nullptr));
    auto shot = call("capture_window");
    EXPECT_FALSE(shot);
    EXPECT_EQ(call("quick_hide").value(), Json(nullptr));
    EXPECT_EQ(call("show_at_mouse", {{"center", true}}).value(), Json(nullptr));
    EXPECT_EQ(call("__window", {{"op", "is_visible"}}).value(), Json(true));
    EXPECT_EQ(call("quick_expand", Json::object(), "quick").value(), Json(nullptr));
    EXPECT_EQ(call("__window", {{"op", "is_visible"}, {"label", "quick"}}).value(), Json(false));
    EXPECT_EQ(call("__window", {{"op", "inner_size"}}).value(),
              Json::parse(R"({"width":1336.0,"height":829.0})"));
}

TEST_F(WindowRows, RememberedSizeOnlyFromTheVisibleMainWindow) {
    ASSERT_TRUE(call("show_at_mouse"));
    ASSERT_TRUE(call("remember_window_size", Json::object(), "quick"));
    EXPECT_EQ(load_config().win_w, 0);
    ASSERT_TRUE(call("remember_window_size"));
    EXPECT_EQ(load_config().win_w, 1336);
    EXPECT_EQ(load_config().win_h, 829);
    ASSERT_TRUE(call("__window", {{"op", "hide"}}));
    update_config([](Config& c) { c.win_w = 500; });
    ASSERT_TRUE(call("remember_window_size"));
    EXPECT_EQ(load_config().win_w, 500);  // hidden: not stored
}

TEST_F(WindowRows, DialogAnswersFromTheScript) {
    ASSERT_TRUE(write_file_atomic(tmp / "answers", "/media/sounds\n-\n"));
    EXPECT_EQ(call("__dialog", {{"op", "open"}, {"directory", true}}).value(),
              Json("/media/sounds"));
    EXPECT_EQ(call("__dialog", {{"directory", true}}).value(), Json(nullptr));
}

TEST_F(WindowRows, ShortcutRows) {
    update_config([](Config& c) {
        c.shortcut = "Alt+Q";
        c.quick_shortcut = "Alt+W";
    });
    EXPECT_EQ(call("get_current_shortcut").value(), Json("Alt+Q"));
    EXPECT_EQ(call("get_quick_shortcut").value(), Json("Alt+W"));
    EXPECT_EQ(call("update_shortcut", {{"shortcutStr", "alt+W"}}).error(),
              "это сочетание уже открывает быстрое меню");
    EXPECT_EQ(call("update_shortcut", {{"shortcutStr", ""}}).value(), Json(nullptr));
    EXPECT_EQ(call("hotkey_failures").value(), Json::array());
    EXPECT_EQ(call("hotkey_state").value()["available"], Json(false));
    EXPECT_FALSE(call("update_quick_shortcut"));
}

}  // namespace
}  // namespace cv::cmd
