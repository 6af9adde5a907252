#include "shell/hotkeys.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <mutex>

#include "core/config.h"
#include "core/events.h"
#include "core/test_fixtures.h"
#include "platform/test_xvfb.h"

namespace {

using cv::shell::HotkeyFailure;
using cv::shell::parse_shortcut;
using cv::shell::ParsedShortcut;

TEST(ShortcutParser, ModifiersAndKeysAsTheSystemNumbersThem) {
    struct Case {
        const char* text;
        std::optional<ParsedShortcut> want;
    };
    const Case cases[] = {
        {"Alt+Q", ParsedShortcut{16385, 81}},
        {"alt+q", ParsedShortcut{16385, 81}},
        {"Ctrl+Shift+F5", ParsedShortcut{16390, 116}},
        {"Control+Win+F12", ParsedShortcut{16394, 123}},
        {"Meta+Super+Space", ParsedShortcut{16392, 32}},
        {"Alt+ ", ParsedShortcut{16385, 32}},  // one space is the space key
        {"Cmd+Q", ParsedShortcut{16384, 81}},  // unknown word: no modifier
        {"Shift+pagedown", ParsedShortcut{16388, 34}},
        {"Alt+Esc", ParsedShortcut{16385, 27}},
        {"Alt+7", ParsedShortcut{16385, 55}},
        {"Alt+Backspace", ParsedShortcut{16385, 8}},
        {"Q", ParsedShortcut{16384, 81}},
        {"Alt+", std::nullopt},
        {"Alt + Q", std::nullopt},  // " Q" is no key
        {"Alt+F13", std::nullopt},
        {"Alt+F0", std::nullopt},
        {"Alt+Ё", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_shortcut(c.text), c.want) << c.text;
}

TEST(ShortcutParser, FailuresOnTheWire) {
    EXPECT_EQ(cv::json::dump(cv::shell::failures_json({{1, "Alt+Q"}, {2, ""}})),
              R"([[1,"Alt+Q"],[2,""]])");
    EXPECT_EQ(cv::json::dump(cv::shell::failures_json({})), "[]");
}

// The config in a temporary folder and the events recorded.
class HotkeyConfig : public ::testing::Test {
  protected:
    void SetUp() override {
        cv::set_event_sink(
            [this](std::string_view name, const cv::Json& payload, std::string_view) {
                std::lock_guard lock(mu_);
                events_.emplace_back(std::string(name), payload);
            });
    }
    void TearDown() override {
        cv::shell::stop_hotkeys();
        cv::set_event_sink(nullptr);
    }
    void store(const std::string& main, const std::string& quick) {
        cv::update_config([&](cv::Config& c) {
            c.shortcut = main;
            c.quick_shortcut = quick;
        });
    }
    std::vector<std::pair<std::string, cv::Json>> events() {
        std::lock_guard lock(mu_);
        return events_;
    }

    cv::testing::TempDir tmp_;
    cv::testing::ScopedEnv env_{{"APPDATA", (tmp_ / "roaming").string()}};
    std::mutex mu_;
    std::vector<std::pair<std::string, cv::Json>> events_;
};

TEST_F(HotkeyConfig, UpdateRefusesTheOtherShortcutAndIgnoresEmpty) {
    store("Alt+Q", "Alt+W");
    EXPECT_EQ(cv::shell::update_shortcut("alt+w").error(),
              "это сочетание уже открывает быстрое меню");
    EXPECT_EQ(cv::shell::update_quick_shortcut("ALT+q").error(),
              "это сочетание уже открывает всё окно Studio");
    EXPECT_TRUE(cv::shell::update_shortcut(""));
    EXPECT_EQ(cv::load_config().shortcut, "Alt+Q");
    EXPECT_EQ(cv::load_config().quick_shortcut, "Alt+W");
}

TEST_F(HotkeyConfig, WithoutADisplayNothingIsTakenAndTheStateSaysWhy) {
    cv::testing::ScopedEnv no_x{{"DISPLAY", std::nullopt}};
    store("Alt+Q", "");  // no quick shortcut chosen: no failure either
    EXPECT_TRUE(cv::shell::register_hotkeys().empty());
    EXPECT_TRUE(events().empty());
    auto state = cv::shell::global_hotkeys_state();
    EXPECT_EQ(state["available"], false);
    EXPECT_FALSE(state["reason"].get<std::string>().empty());
    // A change is stored: it works once the desktop has X11.
    EXPECT_TRUE(cv::shell::update_shortcut("Ctrl+Alt+S"));
    EXPECT_EQ(cv::load_config().shortcut, "Ctrl+Alt+S");
    EXPECT_TRUE(events().empty());
}

// A text that names no key is no shortcut: refused at once as such (never as
// taken by another program), quoted by its start only, nothing stored, no
// registration tried.
TEST_F(HotkeyConfig, ATextThatIsNoShortcutIsRefusedAsSuchWithItsStart) {
    cv::testing::ScopedEnv no_x{{"DISPLAY", std::nullopt}};
    store("Alt+Q", "Alt+W");
    const std::string mib(1 << 20, 'x');
    const std::string plus_run = [] {
        std::string s;
        for (int i = 0; i < 100; ++i) s += "Ctrl+";
        return s + "Q";
    }();
    struct Case {
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"Alt + Q", "«Alt + Q»"},
        {"/dev/zero", "«/dev/zero»"},
        {std::string("a\0b", 3), "«a\uFFFDb»"},
        {mib, "«" + std::string(40, 'x') + "…»"},
        {plus_run, "«" + plus_run.substr(0, 40) + "…»"},  // parses, but no real one is so long
    };
    for (const auto& c : cases) {
        for (bool main : {true, false}) {
            auto st = main ? cv::shell::update_shortcut(c.text)
                           : cv::shell::update_quick_shortcut(c.text);
            ASSERT_FALSE(st) << c.quoted;
            EXPECT_EQ(st.error(), c.quoted + " — не сочетание клавиш");
        }
    }
    EXPECT_EQ(cv::load_config().shortcut, "Alt+Q");
    EXPECT_EQ(cv::load_config().quick_shortcut, "Alt+W");
    EXPECT_TRUE(events().empty());
}

TEST_F(HotkeyConfig, AGrabHeldElsewhereFailsAndTheOldShortcutStays) {
    cv::testing::XvfbServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    store("Alt+Q", "Alt+W");
    EXPECT_TRUE(cv::shell::register_hotkeys().empty());
    EXPECT_EQ(cv::shell::global_hotkeys_state()["available"], true);

    // Another client takes Ctrl+Alt+K first.
    int screen = 0;
    xcb_connection_t* other = xcb_connect(nullptr, &screen);
    ASSERT_FALSE(xcb_connection_has_error(other));
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    xcb_grab_key(other, 1, root, XCB_MOD_MASK_1 | XCB_MOD_MASK_CONTROL, XCB_GRAB_ANY,
                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));

    EXPECT_EQ(cv::shell::update_shortcut("Ctrl+Alt+K").error(),
              "Ctrl+Alt+K занято другой программой — выберите другое");
    EXPECT_EQ(cv::load_config().shortcut, "Alt+Q");
    EXPECT_TRUE(cv::shell::hotkey_failures().empty());
    auto ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(cv::json::dump(ev[0].second), R"([[1,"Ctrl+Alt+K"]])");

    // A free combination is taken.
    EXPECT_TRUE(cv::shell::update_quick_shortcut("Shift+F7"));
    EXPECT_EQ(cv::load_config().quick_shortcut, "Shift+F7");
    xcb_disconnect(other);
}

}  // namespace
