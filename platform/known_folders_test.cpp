#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/test_fixtures.h"

namespace {

using cv::testing::ScopedEnv;
using cv::testing::TempDir;

TEST(KnownFolders, UserDirsFileThenHomeDefaults) {
    TempDir home;
    std::filesystem::create_directories(home / ".config");
    std::ofstream(home / ".config" / "user-dirs.dirs")
        << "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n"
           "  XDG_DOWNLOAD_DIR=\"/srv/dl\"\n"
           "XDG_MUSIC_DIR=\"relative\"\n"  // invalid: ignored
           "#XDG_VIDEOS_DIR=\"/commented\"\n"
           "XDG_PICTURES_DIR=\"$HOME/a \\\"q\\\"\"\n";
    ScopedEnv env{{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}};
    EXPECT_EQ(cv::platform::desktop_dir(), home / "Рабочий стол");
    EXPECT_EQ(cv::platform::downloads_dir(), std::filesystem::path("/srv/dl"));
    EXPECT_EQ(cv::platform::music_dir(), home / "Music");
    EXPECT_EQ(cv::platform::videos_dir(), home / "Videos");
    EXPECT_EQ(cv::platform::pictures_dir(), home / "a \"q\"");
    EXPECT_EQ(cv::platform::documents_dir(), home / "Documents");
}

TEST(KnownFolders, WindowsNamesWinThenXdgThenHome) {
    TempDir t;
    ScopedEnv env{{"HOME", t.path().string()},
                  {"APPDATA", std::nullopt},
                  {"LOCALAPPDATA", std::nullopt},
                  {"PROGRAMDATA", std::nullopt},
                  {"XDG_CONFIG_HOME", "relative/ignored"},
                  {"XDG_DATA_HOME", (t / "data").string()},
                  {"TMPDIR", std::nullopt}};
    EXPECT_EQ(cv::platform::roaming_app_data(), t / ".config");
    EXPECT_EQ(cv::platform::local_app_data(), t / "data");
    EXPECT_EQ(cv::platform::program_data(), t / "data" / "ProgramData");
    EXPECT_EQ(cv::platform::temp_dir(), std::filesystem::path("/tmp"));
    env.set("APPDATA", (t / "r").string());
    env.set("LOCALAPPDATA", (t / "l").string());
    env.set("PROGRAMDATA", (t / "p").string());
    env.set("TMPDIR", (t / "tmp").string());
    EXPECT_EQ(cv::platform::roaming_app_data(), t / "r");
    EXPECT_EQ(cv::platform::local_app_data(), t / "l");
    EXPECT_EQ(cv::platform::program_data(), t / "p");
    EXPECT_EQ(cv::platform::temp_dir(), t / "tmp");
}

TEST(KnownFolders, HomeMustBeAbsoluteButTheProfileTextIsAsSet) {
    ScopedEnv env{{"HOME", "relative/home"},
                  {"XDG_CONFIG_HOME", std::nullopt},
                  {"XDG_DATA_HOME", "also/relative"}};
    EXPECT_EQ(cv::platform::home_dir(), std::nullopt);
    EXPECT_EQ(cv::platform::xdg_config_home(), std::nullopt);
    EXPECT_EQ(cv::platform::xdg_data_home(), std::nullopt);
    EXPECT_EQ(cv::platform::profile_dir_text(), "relative/home");
    env.set("HOME", "/home/editor");
    EXPECT_EQ(cv::platform::xdg_config_home(), std::filesystem::path("/home/editor/.config"));
    EXPECT_EQ(cv::platform::xdg_data_home(), std::filesystem::path("/home/editor/.local/share"));
    // Without HOME the profile comes from the account database.
    env.set("HOME", std::nullopt);
    EXPECT_EQ(cv::platform::home_dir(), std::nullopt);
    auto profile = cv::platform::profile_dir_text();
    ASSERT_TRUE(profile);
    EXPECT_FALSE(profile->empty());
}

// A start with every base folder relative once ran without a settings
// folder: each relative one is made whole from the working folder, the
// absolute and the unset ones are left as they are.
TEST(KnownFolders, RelativeBaseFoldersAreAnchoredToTheWorkingFolder) {
    cv::testing::TempDir t;
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(t.path());
    const auto root = std::filesystem::current_path();
    ScopedEnv env{{"HOME", "home"},
                  {"APPDATA", "./appdata/"},
                  {"LOCALAPPDATA", "/abs/local"},
                  {"PROGRAMDATA", std::nullopt},
                  {"XDG_CONFIG_HOME", "a/../cfg"},
                  {"XDG_DATA_HOME", ""},
                  {"XDG_CACHE_HOME", "cache"},
                  {"XDG_STATE_HOME", std::nullopt},
                  {"XDG_RUNTIME_DIR", std::nullopt},
                  {"TMPDIR", "tmp"}};
    const auto changed = cv::platform::anchor_relative_base_folders();
    std::filesystem::current_path(before);
    EXPECT_EQ(changed, (std::vector<std::string>{"HOME", "APPDATA", "XDG_CONFIG_HOME",
                                                 "XDG_CACHE_HOME", "TMPDIR"}));
    EXPECT_EQ(cv::platform::home_dir(), root / "home");
    EXPECT_EQ(cv::platform::roaming_app_data(), root / "appdata/");
    EXPECT_EQ(cv::platform::local_app_data(), std::filesystem::path("/abs/local"));
    EXPECT_EQ(cv::platform::xdg_config_home(), root / "cfg");
    EXPECT_EQ(cv::platform::xdg_data_home(), root / "home" / ".local" / "share");
    EXPECT_EQ(cv::platform::temp_dir(), root / "tmp");
    EXPECT_EQ(std::getenv("PROGRAMDATA"), nullptr);
}

}  // namespace
