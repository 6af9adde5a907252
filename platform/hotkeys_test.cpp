#include "platform/hotkeys.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/test_xvfb.h"

namespace {

using cv::platform::HotkeyOutcome;
using cv::platform::HotkeySpec;
using namespace std::chrono_literals;

TEST(HotkeyKeys, VirtualKeysMapToKeysyms) {
    struct Case {
        uint32_t key, keysym;
    };
    const Case cases[] = {
        {'Q', 'q'},    {'A', 'a'},    {'0', '0'},   {'9', '9'},   {32, 0x20},
        {112, 0xffbe}, {123, 0xffc9}, {38, 0xff52}, {37, 0xff51}, {33, 0xff55},
        {34, 0xff56},  {27, 0xff1b},  {13, 0xff0d}, {8, 0xff08},  {46, 0xffff},
        {45, 0xff63},  {9, 0xff09},   {36, 0xff50}, {35, 0xff57}, {124, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(cv::platform::keysym_for_key(c.key), c.keysym) << c.key;
}

TEST(HotkeyKeys, NoDisplayNoShortcuts) {
    const char* old = std::getenv("DISPLAY");
    std::string saved = old ? old : "";
    ::unsetenv("DISPLAY");
    EXPECT_FALSE(cv::platform::global_hotkeys_available());
    cv::platform::HotkeyStop stop;
    bool called = false;
    auto st = cv::platform::run_hotkey_listener(
        {{1, cv::platform::kHotkeyAlt, 'Q'}}, stop, [&](auto) { called = true; },
        [](auto, auto) {});
    EXPECT_FALSE(st);
    EXPECT_FALSE(called);
    if (old) ::setenv("DISPLAY", saved.c_str(), 1);
}

// What one listener thread reported.
struct ListenerRun {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<HotkeyOutcome> outcomes;
    bool registered = false;
    std::vector<uint32_t> presses;

    template <class Pred>
    bool wait(Pred pred) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 120s, pred);
    }
};

void key(const std::string& keys) {
    ASSERT_EQ(std::system(("xdotool key " + keys).c_str()), 0);
}

TEST(HotkeyGrabs, HeldByAnotherClientRefusedTheOtherRegisteredAndPressed) {
    cv::testing::XvfbServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(cv::platform::global_hotkeys_available());

    // Another program holds Alt+Q.
    int screen = 0;
    xcb_connection_t* other = xcb_connect(nullptr, &screen);
    ASSERT_FALSE(xcb_connection_has_error(other));
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    // Q's keycode from the running server's map is what the listener finds;
    // grab every keycode with Alt so whichever it is, it is taken.
    xcb_grab_key(other, 1, root, XCB_MOD_MASK_1, XCB_GRAB_ANY, XCB_GRAB_MODE_ASYNC,
                 XCB_GRAB_MODE_ASYNC);
    std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));

    cv::platform::HotkeyStop stop;
    ListenerRun run;
    std::thread listener([&] {
        auto st = cv::platform::run_hotkey_listener(
            {{1, cv::platform::kHotkeyAlt, 'Q'},
             {2, cv::platform::kHotkeyControl | cv::platform::kHotkeyShift, 'W'}},
            stop,
            [&](std::vector<HotkeyOutcome> o) {
                std::lock_guard lock(run.mu);
                run.outcomes = std::move(o);
                run.registered = true;
                run.cv.notify_all();
            },
            [&](uint32_t id, uint32_t) {
                std::lock_guard lock(run.mu);
                run.presses.push_back(id);
                run.cv.notify_all();
            });
        EXPECT_TRUE(st) << (st ? "" : st.error());
    });
    ASSERT_TRUE(run.wait([&] { return run.registered; }));
    {
        std::lock_guard lock(run.mu);
        ASSERT_EQ(run.outcomes.size(), 2u);
        EXPECT_FALSE(run.outcomes[0].ok);
        EXPECT_FALSE(run.outcomes[0].error.empty());
        EXPECT_TRUE(run.outcomes[1].ok) << run.outcomes[1].error;
    }
    key("ctrl+shift+w");
    ASSERT_TRUE(run.wait([&] { return run.presses.size() == 1; }));
    // With Num Lock and Caps Lock on the shortcut still works.
    key("Num_Lock Caps_Lock ctrl+shift+w Num_Lock Caps_Lock");
    ASSERT_TRUE(run.wait([&] { return run.presses.size() == 2; }));
    EXPECT_EQ(run.presses, (std::vector<uint32_t>{2, 2}));

    stop.stop();
    listener.join();  // the stop switch ends the loop
    xcb_disconnect(other);
}

}  // namespace
