#include "shell/tray_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/app_state.h"
#include "core/events.h"
#include "core/files.h"
#include "core/test_fixtures.h"
#include "shell/show.h"
#include "webview/app_loop.h"

namespace {

using cv::webview::DragKind;
using cv::webview::WindowEvent;
using Events = std::vector<std::pair<std::string, std::string>>;

// Headless windows (their state only) and the events they cause.
class Shell : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(cv::webview::init_event_loop(cv::webview::DisplayMode::headless, nullptr));
        ASSERT_TRUE(cv::webview::create_windows(cv::webview::program_windows()));
    }
    void SetUp() override {
        cv::set_event_sink(
            [this](std::string_view name, const cv::Json& payload, std::string_view) {
                std::lock_guard lock(mu_);
                events_.emplace_back(std::string(name), cv::json::dump(payload));
            });
        cv::webview::hide_window("main");
        cv::webview::hide_window("quick");
        cv::shell::reset_show_state_for_tests();
        cv::suppress_first_show_flag().store(false);
        cv::drag_out_active().store(false);
        cv::shell::drop_hover_active().store(false);
    }
    void TearDown() override { cv::set_event_sink(nullptr); }
    Events take() {
        std::lock_guard lock(mu_);
        return std::exchange(events_, {});
    }
    static WindowEvent drag(DragKind kind, std::vector<std::string> paths = {}) {
        WindowEvent e;
        e.kind = WindowEvent::Kind::drag;
        e.label = "main";
        e.drag = kind;
        e.paths = std::move(paths);
        return e;
    }

    cv::testing::TempDir tmp_;
    cv::testing::ScopedEnv env_{{"APPDATA", (tmp_ / "roaming").string()}};
    std::mutex mu_;
    Events events_;
};

TEST_F(Shell, ClosingHidesTheProgramsWindowsAndLetsEditorsGo) {
    cv::webview::show_window("main");
    WindowEvent close;
    close.label = "main";
    EXPECT_FALSE(cv::shell::handle_window_event(close));
    EXPECT_FALSE(cv::webview::window_visible("main"));
    close.label = "subs_editor_1";
    EXPECT_TRUE(cv::shell::handle_window_event(close));
    // Through the framework's road, without a handler, a close hides.
    cv::webview::set_window_event_handler(nullptr);
    cv::webview::show_window("quick");
    close.label = "quick";
    EXPECT_FALSE(cv::webview::deliver_window_event(close));
    EXPECT_FALSE(cv::webview::window_visible("quick"));
    EXPECT_TRUE(cv::webview::window_exists("quick"));
}

TEST_F(Shell, DragsBecomeDropEventsOnlyAfterAReportedHover) {
    struct Case {
        const char* name;
        std::vector<WindowEvent> steps;
        bool own_drag_out;
        Events want;
    };
    const Case cases[] = {
        {"hover then drop",
         {drag(DragKind::hover, {"/a.wav", "/b"}), drag(DragKind::drop, {"/a.wav", "/b"}),
          drag(DragKind::drop, {"/a.wav"})},
         false,
         {{"cv-drop", R"({"kind":"hover","paths":["/a.wav","/b"]})"},
          {"cv-drop", R"({"kind":"drop","paths":["/a.wav","/b"]})"}}},
        {"hover then cancel",
         {drag(DragKind::hover, {"/a.wav"}), drag(DragKind::cancel)},
         false,
         {{"cv-drop", R"({"kind":"hover","paths":["/a.wav"]})"},
          {"cv-drop", R"({"kind":"cancel","paths":[]})"}}},
        {"empty hover, then drop",
         {drag(DragKind::hover), drag(DragKind::drop, {"/x"})},
         false,
         {}},
        {"the program's own drag-out",
         {drag(DragKind::hover, {"/out.wav"}), drag(DragKind::drop, {"/out.wav"}),
          drag(DragKind::cancel)},
         true,
         {}},
    };
    for (const auto& c : cases) {
        cv::drag_out_active().store(c.own_drag_out);
        cv::shell::drop_hover_active().store(false);
        for (const auto& step : c.steps) cv::shell::handle_window_event(step);
        EXPECT_EQ(take(), c.want) << c.name;
    }
}

TEST_F(Shell, TrayShowsTheWindowAndSettingsFollowsItsShow) {
    cv::shell::handle_tray_event("click", "");
    EXPECT_TRUE(cv::webview::window_visible("main"));
    // Headless there is no monitor: the animation starts at the middle.
    EXPECT_EQ(take(), (Events{{"show-anim", R"({"x":0.0,"y":0.0})"}}));
    cv::webview::hide_window("main");
    cv::shell::handle_tray_event("menu", "settings");
    EXPECT_TRUE(cv::webview::window_visible("main"));
    EXPECT_EQ(take(), (Events{{"show-anim", R"({"x":0.0,"y":0.0})"}, {"tray-settings", "null"}}));
    cv::shell::handle_tray_event("middle", "");
    cv::shell::handle_tray_event("menu", "unknown");
    EXPECT_TRUE(take().empty());
}

TEST_F(Shell, AutostartSwallowsTheFirstShowOnly) {
    cv::suppress_first_show_flag().store(true);
    cv::shell::set_show_source(cv::shell::ShowSource::tray);
    cv::shell::show_at_mouse("main", true);  // the page's boot call
    EXPECT_FALSE(cv::webview::window_visible("main"));
    EXPECT_TRUE(take().empty());
    cv::shell::show_at_mouse("main", std::nullopt);
    EXPECT_TRUE(cv::webview::window_visible("main"));
}

TEST(ShowCount, TheWordOfEachShow) {
    using cv::shell::ShowSource;
    using cv::shell::window_open_word;
    EXPECT_EQ(window_open_word(ShowSource::hotkey, true, true), "hotkey");
    EXPECT_EQ(window_open_word(ShowSource::tray, true, false), "tray");
    EXPECT_EQ(window_open_word(ShowSource::none, false, true), "start");
    EXPECT_EQ(window_open_word(ShowSource::none, true, true), std::nullopt);
    EXPECT_EQ(window_open_word(ShowSource::none, true, false), "other");
}

TEST_F(Shell, QuitCleansUpDeletesTheMarkerAndEndsTheProcess) {
    auto folder = tmp_ / "roaming" / "com.dravell.corvantastudio";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(cv::write_file_atomic(folder / ".running", "123"));
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> steps;
    auto note = [&](const char* s) {
        return [&, s] {
            std::lock_guard lock(mu);
            steps.push_back(s);
            cv.notify_all();
        };
    };
    cv::shell::set_quit_steps({note("cleanup"), note("templates"), note("end")});
    cv::shell::handle_tray_event("menu", "quit");
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(120), [&] { return steps.size() == 3; }));
    EXPECT_EQ(steps, (std::vector<std::string>{"cleanup", "templates", "end"}));
    EXPECT_FALSE(std::filesystem::exists(folder / ".running"));
    EXPECT_FALSE(cv::webview::window_visible("main"));
    cv::shell::set_quit_steps({});
}

}  // namespace
