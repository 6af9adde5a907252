#include "webview/window.h"

#include <gtest/gtest.h>

#include "webview/app_loop.h"
#include "webview/tray.h"

namespace {

// Headless: the windows are their state only, with the same rules.
TEST(HeadlessWindows, CreatedHiddenShownHiddenAndZoomed) {
    ASSERT_TRUE(cv::webview::init_event_loop(cv::webview::DisplayMode::headless, nullptr));
    ASSERT_TRUE(cv::webview::create_windows(cv::webview::program_windows()));
    EXPECT_FALSE(cv::webview::create_windows(cv::webview::program_windows()));  // once only
    for (const char* label : {"main", "quick"}) {
        EXPECT_TRUE(cv::webview::window_exists(label));
        EXPECT_FALSE(cv::webview::window_visible(label));
    }
    EXPECT_FALSE(cv::webview::window_exists("subs_editor"));
    cv::webview::show_window("main");
    EXPECT_TRUE(cv::webview::window_visible("main"));
    cv::webview::hide_window("main");
    EXPECT_FALSE(cv::webview::window_visible("main"));
    ASSERT_TRUE(cv::webview::set_window_zoom("main", 1.25));
    EXPECT_EQ(cv::webview::window_zoom("main"), 1.25);
    EXPECT_FALSE(cv::webview::set_window_zoom("nope", 1.0));
}

TEST(WindowTable, MainAndQuickAsThePagesExpectThem) {
    const auto& w = cv::webview::program_windows();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].label, "main");
    EXPECT_EQ(w[0].page, "index.html");
    EXPECT_EQ(std::pair(w[0].width, w[0].height), std::pair(1336, 829));
    EXPECT_EQ(w[0].min_size, (std::pair{380, 320}));
    EXPECT_TRUE(w[0].transparent && w[0].resizable && w[0].in_taskbar && !w[0].always_on_top);
    EXPECT_EQ(w[1].label, "quick");
    EXPECT_EQ(w[1].page, "quick.html");
    EXPECT_EQ(std::pair(w[1].width, w[1].height), std::pair(300, 400));
    EXPECT_TRUE(!w[1].transparent && !w[1].resizable && !w[1].in_taskbar && w[1].always_on_top);
    for (const auto& s : w) EXPECT_FALSE(s.decorated);
}

TEST(Tray, RetitlesFromTheOneTable) {
    cv::webview::create_tray("Corvanta Studio", nullptr);
    EXPECT_EQ(cv::webview::tray_labels(),
              (std::vector<std::string>{"Открыть Corvanta Studio", "Настройки", "Выйти"}));
    cv::webview::retitle_tray(cv::webview::TrayLanguage::en);
    EXPECT_EQ(cv::webview::tray_labels(),
              (std::vector<std::string>{"Open Corvanta Studio", "Settings", "Quit"}));
    cv::webview::set_tray_item_label("settings", "Настройки");
    cv::webview::set_tray_item_label("unknown", "x");
    EXPECT_EQ(cv::webview::tray_labels(),
              (std::vector<std::string>{"Open Corvanta Studio", "Настройки", "Quit"}));
    cv::webview::retitle_tray(cv::webview::TrayLanguage::ru);
}

TEST(HeadlessWindows, NoMonitorWithoutADisplay) {
    EXPECT_EQ(cv::webview::window_monitor("main"), std::nullopt);
}

}  // namespace
