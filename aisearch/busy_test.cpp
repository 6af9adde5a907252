// The Resolve busy guard on a scripted machine, the user's pause and resume,
// and index runs against the helper stand-in: progress, pause, cancel, and a
// fake Resolve render that holds the run until it ends.
#include "aisearch/busy.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <future>
#include <thread>

#include "aisearch/search.h"
#include "aisearch/service.h"
#include "aisearch/test_support.h"
#include "core/config.h"
#include "core/folders.h"
#include "core/log.h"
#include "platform/cpu_times.h"
#include "platform/process.h"
#include "testing/process_log.h"
#include "testing/resolve_mock/fake_resolve.h"

namespace cv::aisearch {
namespace {

namespace fs = std::filesystem;

using cv::testing::eventually;
using cv::testing::read_text;
using testing::AiWorld;

constexpr double kGone = NAN;

// One guard run on a machine whose Resolve takes shares[k] percent on tick
// k (tick 0 is the one that finds it, so its share is never looked at).
struct Script {
    std::vector<double> shares;
    uint64_t visible_from = 0;  // first tick on which the list holds Resolve
    std::function<void(uint64_t tick)> at_tick = {};

    uint64_t tick = 0;  // the tick under way
    std::vector<uint64_t> lists = {};
    std::vector<bool> busy_after = {};  // ai_busy() after each tick
    double process = 0;

    void run() {
        auto stop = std::make_shared<std::atomic<bool>>(false);
        BusyProbe p;
        bool started = false;
        p.wait = [&, stop] {
            if (started) {
                busy_after.push_back(ai_busy().load());
                ++tick;
            }
            started = true;
            if (tick >= shares.size()) stop->store(true);
            if (at_tick && !stop->load()) at_tick(tick);
        };
        p.find_resolve = [&]() -> std::optional<pid_t> {
            lists.push_back(tick);
            if (tick < visible_from) return std::nullopt;
            return 4242;
        };
        uint64_t counted = UINT64_MAX;
        p.process_seconds = [&](pid_t) -> std::optional<double> {
            if (std::isnan(shares[tick])) return std::nullopt;
            if (counted != tick) process += shares[tick];
            counted = tick;
            return process;
        };
        p.machine_seconds = [&]() -> std::optional<double> { return 100.0 * (tick + 1); };
        set_busy_probe_for_tests(p);
        resolve_busy_guard(stop);
    }
};

using cv::testing::process_log;

std::vector<std::string> sent_commands(const AiWorld& w) {
    std::vector<std::string> out;
    for (const auto& r : w.requests()) out.push_back(r["cmd"].get<std::string>());
    return out;
}

std::vector<bool> busy_events(const AiWorld& w) {
    std::vector<bool> out;
    for (const auto& [name, payload] : w.events())
        if (name == "sfx-ai-busy") out.push_back(payload["busy"].get<bool>());
    return out;
}

struct QuickGuard {
    QuickGuard() {
        BusyProbe p = default_busy_probe();
        p.find_resolve = [] { return std::optional<pid_t>(); };
        p.wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
        set_busy_probe_for_tests(p);
    }
};

TEST(BusyGuard, PausesOnTheSecondHotTickAndResumesOnTheThirdQuietOne) {
    struct Case {
        const char* what;
        std::vector<double> shares;
        std::vector<bool> busy_after;
        std::vector<std::string> sent;
    };
    const bool F = false, T = true;
    const std::vector<Case> table = {
        {"one hot tick", {0, 50, 10, 50, 10}, {F, F, F, F, F}, {}},
        {"exactly 33 is quiet", {0, 33, 33, 33}, {F, F, F, F}, {}},
        {"two hot, three quiet",
         {0, 50, 50, 50, 10, 10, 10, 10},
         {F, F, T, T, T, T, F, F},
         {"pause", "resume"}},
        {"run ends while paused", {0, 34, 90}, {F, F, T}, {"pause", "resume"}},
    };
    const fs::path log_file = process_log();
    for (const auto& c : table) {
        AiWorld w;
        const size_t before = read_text(log_file).size();
        Script s{c.shares};
        s.run();
        EXPECT_EQ(s.busy_after, c.busy_after) << c.what;
        EXPECT_EQ(sent_commands(w), c.sent) << c.what;
        EXPECT_FALSE(ai_busy().load()) << c.what;
        if (c.sent.empty()) {
            EXPECT_EQ(read_text(log_file).find("DaVinci", before), std::string::npos);
        }
        if (!c.sent.empty()) {
            EXPECT_EQ(busy_events(w), (std::vector<bool>{true, false})) << c.what;
            const std::string log = read_text(log_file).substr(before);
            EXPECT_NE(log.find("helper: DaVinci занят — разбор на паузе"), std::string::npos);
            EXPECT_NE(log.find("helper: DaVinci освободился — разбор дальше"), std::string::npos);
        }
    }
}

TEST(BusyGuard, ReadsTheProcessListEveryFifthTickUntilResolveIsFound) {
    AiWorld w;
    Script late{{0, 0, 0, 0, 0, 0, 50, 50, 0}, 1};
    late.run();
    EXPECT_EQ(late.lists, (std::vector<uint64_t>{0, 5}));
    // Found on tick 5; ticks 6 and 7 are hot.
    EXPECT_TRUE(late.busy_after[7]);

    Script closed{{0, 50, kGone, 0, 0, 0, 50, 50, 0}};
    closed.run();
    // Closed on tick 2: quiet, and the list is read again on tick 5.
    EXPECT_EQ(closed.lists, (std::vector<uint64_t>{0, 5}));
    EXPECT_EQ(closed.busy_after[2], false);
}

TEST(BusyGuard, AUserResumeWhileBusyHoldsForTheRestOfTheRun) {
    AiWorld w;
    Script s{{0, 50, 50, 50, 50, 50, 50}};
    s.at_tick = [](uint64_t tick) {
        if (tick == 4) {
            ASSERT_TRUE(sfx_ai_pause(false));
        }
    };
    s.run();
    EXPECT_EQ(s.busy_after, (std::vector<bool>{false, false, true, true, false, false, false}));
    EXPECT_TRUE(ai_busy_ignored().load());
    EXPECT_EQ(sent_commands(w), (std::vector<std::string>{"pause", "resume"}));
    EXPECT_EQ(busy_events(w), (std::vector<bool>{true, false}));
    // The next index run may pause again.
    QuickGuard quick;
    auto index = sfx_ai_index(std::vector<std::string>{}, false, std::nullopt);
    EXPECT_FALSE(ai_busy_ignored().load());
}

TEST(BusyGuard, AUserPauseHoldsWhenResolveCalmsDown) {
    AiWorld w;
    Script s{{0, 50, 50, 50, 0, 0, 0, 0}};
    s.at_tick = [](uint64_t tick) {
        if (tick == 3) {
            ASSERT_TRUE(sfx_ai_pause(true));
        }
    };
    s.run();
    EXPECT_EQ(s.busy_after.back(), false);
    // The guard's pause, the user's pause, and no resume.
    EXPECT_EQ(sent_commands(w), (std::vector<std::string>{"pause", "pause"}));
    EXPECT_EQ(busy_events(w), (std::vector<bool>{true, false}));
}

int64_t last_done(const AiWorld& w) {
    int64_t done = -1;
    for (const auto& [name, payload] : w.events())
        if (name == "sfx-ai-progress") done = payload["done"].get<int64_t>();
    return done;
}

TEST(IndexRun, ReportsProgressAndCanBePausedResumedAndCancelled) {
    AiWorld w;
    QuickGuard guard;
    for (int i = 0; i < 40; ++i) w.sound("pack/hit " + std::to_string(i) + ".wav");
    w.env.set("CV_FAKE_AI_FILE_MS", "60");
    auto run = std::async(std::launch::async, [&] {
        return sfx_ai_index(std::vector<std::string>{w.library.string()}, false, std::nullopt);
    });
    ASSERT_TRUE(eventually([&] { return last_done(w) >= 2; }));
    ASSERT_TRUE(sfx_ai_pause(true));
    // The progress written before the pause's reply has arrived with it; a
    // file under way may still finish, however long a loaded machine takes,
    // and no other starts (unpaused, a file takes 60 ms).
    const int64_t at_pause = last_done(w);
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    const int64_t held = last_done(w);
    EXPECT_LE(held, at_pause + 1);
    ASSERT_TRUE(sfx_ai_pause(false));
    ASSERT_TRUE(eventually([&] { return last_done(w) > held; }));
    ASSERT_TRUE(sfx_ai_cancel());
    auto answer = run.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "cancelled");
    EXPECT_LT(last_done(w), 40);
}

TEST(IndexRun, AFakeResolveRenderHoldsTheRunUntilItEnds) {
    AiWorld w;
    // The render: a busy loop under Resolve's executable name.
    const std::string name = "resolve" + std::to_string(::getpid());
    w.env.set("CV_RESOLVE_EXE_NAME", name);
    w.env.set("CV_RESOLVE_INSTALL_DIR", (w.tmp / "resolve").string());
    const fs::path exe = w.tmp / "resolve" / "bin" / name;
    fs::create_directories(exe.parent_path());
    fs::copy_file("/bin/sh", exe);
    fs::permissions(exe, fs::perms::owner_all);
    platform::SpawnOptions render;
    render.argv = {exe.string(), "-c", "while :; do :; done"};
    render.pipe_stdout = false;
    render.pipe_stderr = false;
    render.below_normal_priority = false;
    auto child = platform::spawn_process(render);
    ASSERT_TRUE(child) << child.error();
    // The machine as two processors that only the render's time moves: the
    // render holds half of it however little a loaded machine gives it.
    BusyProbe p = default_busy_probe();
    p.machine_seconds = [pid = child->pid]() -> std::optional<double> {
        auto own = platform::process_cpu_seconds(pid);
        if (!own) return std::nullopt;
        return 2 * *own;
    };
    // A tick is one in which the render ran (or ended): a loaded machine may
    // give it nothing for a while, which would read as a quiet render.
    p.wait = [pid = child->pid] {
        auto from = platform::process_cpu_seconds(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        while (from) {
            auto now = platform::process_cpu_seconds(pid);
            if (!now || *now >= *from + 0.02) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    set_busy_probe_for_tests(p);

    for (int i = 0; i < 30; ++i) w.sound("render/whoosh " + std::to_string(i) + ".wav");
    w.env.set("CV_FAKE_AI_FILE_MS", "100");
    update_config([&](Config& c) { c.sfx_paths = {w.library.string()}; });
    auto run = std::async(std::launch::async,
                          [&] { return sfx_ai_index(std::nullopt, false, std::nullopt); });
    ASSERT_TRUE(eventually([&] { return busy_events(w) == std::vector<bool>{true}; }));
    const int64_t held = last_done(w);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_LE(last_done(w), held + 1);  // a file under way when the pause came may finish
    EXPECT_LT(last_done(w), 30);
    platform::kill_process_tree(child->pid);
    platform::wait_process(child->pid);
    auto answer = run.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(last_done(w), 30);
    EXPECT_EQ(busy_events(w), (std::vector<bool>{true, false}));
    const auto sent = sent_commands(w);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "pause"), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "resume"), 1);
}

}  // namespace
}  // namespace cv::aisearch

namespace {
struct RemoveLog {
    ~RemoveLog() {
        std::error_code ec;
        std::filesystem::remove(std::filesystem::temp_directory_path() /
                                    ("cv-aisearch-log-" + std::to_string(::getpid())),
                                ec);
    }
} remove_log;
}  // namespace
