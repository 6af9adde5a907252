#include "platform/autostart.h"

#include <gtest/gtest.h>

#include "core/test_fixtures.h"

namespace {

namespace fs = std::filesystem;

TEST(Autostart, TheEntryIsNamedAndTitledByTheApplicationGiven) {
    cv::testing::TempDir tmp;
    cv::testing::ScopedEnv env{{"XDG_CONFIG_HOME", (tmp / "xdg").string()}};
    const cv::platform::AutostartApp app{"org.example.Cutter", "Cutter"};
    const fs::path entry = tmp / "xdg/autostart/org.example.Cutter.desktop";
    EXPECT_EQ(cv::platform::autostart_entry_path(app.identifier), entry);

    ASSERT_TRUE(cv::platform::write_autostart_entry(app, "/opt/cutter/cutter"));
    const std::string text = cv::testing::read_text(entry);
    EXPECT_NE(text.find("\nName=Cutter\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=\"/opt/cutter/cutter\" --autostart\n"), std::string::npos);
    EXPECT_TRUE(cv::platform::autostart_entry_present(app.identifier));
    EXPECT_FALSE(cv::platform::autostart_entry_present("org.example.Other"));

    ASSERT_TRUE(cv::platform::remove_autostart_entry(app.identifier));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(cv::platform::remove_autostart_entry(app.identifier));
}

}  // namespace
