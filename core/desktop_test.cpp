#include "core/desktop.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/app_info.h"
#include "core/folders.h"
#include "core/test_fixtures.h"
#include "platform/autostart.h"
#include "platform/launcher.h"
#include "platform/process.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

struct Launch {
    std::string verb, target;
    bool operator==(const Launch&) const = default;
};

class DesktopTest : public ::testing::Test {
  protected:
    testing::TempDir tmp;
    testing::ScopedEnv env{{"APPDATA", (tmp / "roaming").string()},
                           {"HOME", (tmp / "home").string()},
                           {"XDG_CONFIG_HOME", (tmp / "xdg").string()}};
    std::vector<Launch> launched;
    Status launcher_answer;

    void SetUp() override {
        platform::set_launcher_hook([this](std::string_view verb, std::string_view target) {
            launched.push_back({std::string(verb), std::string(target)});
            return launcher_answer;
        });
    }
    void TearDown() override { platform::set_launcher_hook({}); }

    std::string entry_text() {
        return testing::read_text(tmp / "xdg/autostart/com.dravell.corvantastudio.desktop");
    }
};

TEST(UrlOpenScope, OnlyWebMailAndPhoneLinksPass) {
    struct Case {
        const char* url;
        bool passes;
    } cases[] = {
        {"https://a", false},  // one word character and nothing after it
        {"https://ab", true},
        {"http://example.com/page?q=1", true},
        {"https://привет.рф", true},  // word characters of any script
        {"mailto:user@example.com", true},
        {"mailto:", false},
        {"mailto:@x", false},
        {"tel:12", true},
        {"tel:+4912345", false},
        {"https://-x.example", false},
        {"https://a\nb", false},
        {"HTTPS://example.com", false},
        {"file:///etc/passwd", false},
        {"ftp://example.com", false},
        {"/home/user/Music", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(url_in_open_scope(c.url), c.passes) << c.url;
}

TEST_F(DesktopTest, OpenUrlHandsOnlyScopedLinksToTheLauncher) {
    open_url("https://example.com");
    open_url("file:///etc/passwd");
    open_url("https://a");
    launcher_answer = fail("no handler");
    open_url("mailto:user@example.com");  // a launcher failure is swallowed
    EXPECT_EQ(launched, (std::vector<Launch>{{"open", "https://example.com"},
                                             {"open", "mailto:user@example.com"}}));
}

TEST_F(DesktopTest, OpenFolderOpensExistingFoldersOnly) {
    fs::create_directories(tmp / "music");
    std::ofstream(tmp / "file.wav") << "x";

    EXPECT_TRUE(open_folder((tmp / "music").string()));
    EXPECT_EQ(open_folder((tmp / "file.wav").string()).error(), "Папка не найдена");
    EXPECT_EQ(open_folder((tmp / "missing").string()).error(), "Папка не найдена");
    EXPECT_EQ(open_folder("").error(), "Папка не найдена");
    EXPECT_EQ(launched, (std::vector<Launch>{{"open", (tmp / "music").string()}}));

    launcher_answer = fail("No such file or directory (os error 2)");
    EXPECT_EQ(open_folder((tmp / "music").string()).error(),
              "No such file or directory (os error 2)");
}

TEST_F(DesktopTest, OpenFolderGivesTheFileManagerAnAbsolutePath) {
    fs::create_directories(tmp / "-dashed");
    auto cwd = fs::current_path();
    fs::current_path(tmp.path());
    auto result = open_folder("-dashed");
    fs::current_path(cwd);
    ASSERT_TRUE(result);
    EXPECT_EQ(launched.at(0).target, (tmp / "-dashed").string());
}

TEST_F(DesktopTest, RevealShowsExistingAbsoluteItemsAndIgnoresTheRest) {
    std::ofstream(tmp / "take.wav") << "x";
    fs::create_symlink(tmp / "gone", tmp / "dangling");

    reveal_in_explorer("take.wav");                  // relative
    reveal_in_explorer((tmp / "missing").string());  // not there
    reveal_in_explorer("");
    reveal_in_explorer((tmp / "take.wav").string());
    reveal_in_explorer((tmp / "dangling").string());  // the link itself exists
    launcher_answer = fail("no file manager");
    reveal_in_explorer((tmp / "take.wav").string());  // failure swallowed
    EXPECT_EQ(launched, (std::vector<Launch>{{"reveal", (tmp / "take.wav").string()},
                                             {"reveal", (tmp / "dangling").string()},
                                             {"reveal", (tmp / "take.wav").string()}}));
}

TEST_F(DesktopTest, OpenLogsCreatesAndOpensTheAppDataFolder) {
    ASSERT_TRUE(open_logs());
    auto dir = app_data_dir();
    ASSERT_TRUE(dir);
    EXPECT_TRUE(fs::is_directory(*dir));
    EXPECT_EQ(launched, (std::vector<Launch>{{"open", dir->string()}}));
}

TEST_F(DesktopTest, AutostartWritesAndRemovesTheEntry) {
    EXPECT_FALSE(get_autostart());
    ASSERT_TRUE(set_autostart(true));
    std::string first = entry_text();
    ASSERT_TRUE(set_autostart(true));
    EXPECT_EQ(entry_text(), first);  // one entry, the same data
    EXPECT_TRUE(get_autostart());

    auto program = platform::running_program_path();
    ASSERT_TRUE(program);
    EXPECT_NE(first.find("\nExec=\"" + program->string() + "\" --autostart\n"), std::string::npos)
        << first;
    EXPECT_EQ(first.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(first.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(first.find("\nName=Corvanta Studio\n"), std::string::npos);

    ASSERT_TRUE(set_autostart(false));
    EXPECT_FALSE(get_autostart());
    EXPECT_FALSE(fs::exists(tmp / "xdg/autostart/com.dravell.corvantastudio.desktop"));
    EXPECT_TRUE(set_autostart(false));  // nothing to remove is fine

    // An entry of that name the program did not write is the user's: never
    // replaced or taken out.
    const fs::path users = tmp / "xdg/autostart/com.dravell.corvantastudio.desktop";
    testing::write_text(users, "[Desktop Entry]\nType=Application\nExec=mine\n");
    EXPECT_FALSE(set_autostart(true));
    EXPECT_FALSE(set_autostart(false));
    EXPECT_EQ(testing::read_text(users), "[Desktop Entry]\nType=Application\nExec=mine\n");

    // One an earlier build wrote for this very program, before the record:
    // still switched off.
    fs::remove(users);
    ASSERT_TRUE(platform::write_autostart_entry({kAppIdentifier, kProductName}, *program));
    EXPECT_TRUE(set_autostart(false));
    EXPECT_FALSE(fs::exists(users));
}

TEST_F(DesktopTest, AutostartEntryIsNotComparedWithTheRunningProgram) {
    ASSERT_TRUE(platform::write_autostart_entry({kAppIdentifier, kProductName},
                                                "/opt/moved/corvanta_studio"));
    EXPECT_TRUE(get_autostart());
}

TEST_F(DesktopTest, AutostartHonoursHiddenEntriesAndTheConfigHome) {
    fs::create_directories(tmp / "xdg/autostart");
    const fs::path entry = tmp / "xdg/autostart/com.dravell.corvantastudio.desktop";
    struct Case {
        const char* text;
        bool on;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=/x --autostart\n", true},
        {"[Desktop Entry]\nExec=/x --autostart\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=/x\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nType=Application\n", false},  // nothing to run
        {"[Other Group]\nExec=/x\n", false},
        {"# comment\n[Desktop Entry]\n Exec = /x \n", true},
    };
    for (const auto& c : cases) {
        std::ofstream(entry) << c.text;
        EXPECT_EQ(get_autostart(), c.on) << c.text;
    }

    // Without XDG_CONFIG_HOME the entry lives under ~/.config.
    testing::ScopedEnv no_xdg{{"XDG_CONFIG_HOME", std::nullopt}};
    ASSERT_TRUE(set_autostart(true));
    EXPECT_TRUE(fs::exists(tmp / "home/.config/autostart/com.dravell.corvantastudio.desktop"));
}

TEST_F(DesktopTest, AutostartReportsTheSystemErrorWhenTheFolderCannotBeMade) {
    std::ofstream(tmp / "plainfile") << "x";
    testing::ScopedEnv env2{{"XDG_CONFIG_HOME", (tmp / "plainfile").string()}};
    auto result = set_autostart(true);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("(os error 20)"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace cv
