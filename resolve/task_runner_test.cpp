#include "resolve/task_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "core/test_fixtures.h"
#include "resolve/folders.h"
#include "testing/resolve_mock/fake_resolve.h"

namespace cv::resolve {
namespace {

using cv::testing::eventually;
using cv::testing::FakeResolve;

// Whole files only (write_text renames into place), as the bridge writes
// the files the runner reads.
using cv::testing::read_text;
using cv::testing::write_text;

int64_t now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(TaskText, BuildsTheLinesInOrder) {
    FakeResolve fake;
    write_text(fake.root / "a.mov", "m");
    Json args = {
        {"name", "  Субтитры\tA "},
        {"track", 2},
        {"timeline", "uid\n1"},
        {"clips", {{{"file", (fake.root / "a.mov").string()}, {"frame", 10.5}, {"frames", 2.4}}}},
        {"remove", {"/x/old.mov", 5, ""}},
        {"tpl", "Bold"},
        {"keep", true},
        {"fonts", {"/f/a.ttf", "relative.ttf", 3}},
        {"titles",
         {{{"frame", 0},
           {"frames", 0.6},
           {"d_acc", 0.25},
           {"color", {0.5, "x"}},
           {"l1", "a\nb"}}}}};
    auto text = build_task_text("subs_sync", args, "123");
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text,
              "ID=123\nCMD=subs_sync\nNAME=Субтитры A\nTRACK=2\nTL=uid 1\n"
              "CLIP=11\t2\t" +
                  (fake.root / "a.mov").string() +
                  "\n"
                  "REMOVE=/x/old.mov\nTPL=Bold\nKEEP=1\nFONT=/f/a.ttf\n"
                  "TITLE=0\t1\t0\t0.25\t0\t0\t0\t0.5\t1\t1\ta\\nb\t\t\nEND=1\n");
}

TEST(TaskText, RefusesWhatCannotMakeATask) {
    FakeResolve fake;
    write_text(fake.root / "a.mov", "m");
    std::string file = (fake.root / "a.mov").string();
    struct Case {
        const char* command;
        Json args;
        const char* error;
    } cases[] = {
        {"subs_place", Json::object(), "bad_args"},
        {"subs_place", {{"clips", Json::array()}}, "bad_args"},
        {"subs_place",
         {{"clips", {{{"file", "rel.mov"}, {"frame", 0}, {"frames", 5}}}}},
         "bad_args"},
        {"subs_place", {{"clips", {{{"file", file}, {"frame", -1}, {"frames", 5}}}}}, "bad_args"},
        {"subs_place", {{"clips", {{{"file", file}, {"frame", 0}, {"frames", 0.6}}}}}, "bad_args"},
        {"subs_place",
         {{"clips", {{{"file", file + "\n"}, {"frame", 0}, {"frames", 5}}}}},
         "bad_args"},
        {"subs_place",
         {{"clips", {{{"file", "/no/such.mov"}, {"frame", 0}, {"frames", 5}}}}},
         "no_file"},
        {"subs_remove", {{"track", ""}}, "bad_args"},
        {"audio_remove", Json::object(), "bad_args"},
        {"subs_titles", {{"titles", Json::array()}}, "bad_args"},
        {"subs_titles", {{"titles", {{{"frames", 0.4}}}}}, "bad_args"},
        {"subs_titles", {{"titles", {{{"frames", 5}, {"frame", -2}}}}}, "bad_args"},
    };
    for (const auto& c : cases) {
        auto r = build_task_text(c.command, c.args, "1");
        ASSERT_FALSE(r) << c.args.dump();
        EXPECT_EQ(r.error(), c.error) << c.args.dump();
    }
    EXPECT_TRUE(build_task_text("ping", Json::array(), "1"));
}

TEST(Heartbeat, FreshnessCases) {
    FakeResolve fake;
    fs::create_directories(fake.bridge_dir);
    int64_t now = now_secs();
    struct Case {
        std::string text;
        int64_t max_age;
        bool fresh;
    } cases[] = {
        {std::to_string(now), 5, true},
        {std::to_string(now - 3) + "\n", 5, true},
        {" +" + std::to_string(now - 1) + " ", 5, true},
        {"++" + std::to_string(now), 5, false},
        {"+" + std::to_string(now - 1), 5, true},
        {std::to_string(now - 60), 30, false},
        {std::to_string(now + 4), 5, true},
        {"0", 5, false},
        {"12ab", 5, false},
        {"", 5, false},
        {"18446744073709551615", 5, true},  // far in the future
        {"9223372036854775808", 5, true},
        {"99999999999999999999", 5, false},  // no 64-bit number
    };
    for (const auto& c : cases) {
        write_text(fake.bridge_dir / "heartbeat.txt", c.text);
        EXPECT_EQ(heartbeat_fresh(fake.bridge_dir, c.max_age), c.fresh) << "'" << c.text << "'";
    }
    fs::remove(fake.bridge_dir / "heartbeat.txt");
    EXPECT_FALSE(heartbeat_fresh(fake.bridge_dir, 5));
}

TEST(TaskResult, ReadsResolveBytesThatAreNotUtf8) {
    FakeResolve fake;
    fs::create_directories(fake.bridge_dir);
    write_text(fake.bridge_dir / "task_result.json",
               "{\"data\":{\"file\":\"/m/\xff.wav\"},\"id\":\"1\"}");
    auto r = read_task_result(fake.bridge_dir);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["data"]["file"], "/m/\xEF\xBF\xBD.wav");
    write_text(fake.bridge_dir / "task_result.json", "{broken");
    EXPECT_FALSE(read_task_result(fake.bridge_dir));
}

// Starts the fake Resolve process; true once the runner sees it running.
bool start_resolve(FakeResolve& fake) {
    fake.start_process();
    return eventually([] { return resolve_running(); });
}

// Plays the bridge taking the task the runner posted: waits for task.txt and
// moves it aside as the bridge does; answers its id ("" when none came).
std::string take_posted_task(const fs::path& bridge_dir) {
    fs::path task = bridge_dir / "task.txt";
    if (!eventually([&] { return fs::exists(task); })) return "";
    std::string text = read_text(task);
    std::string id = text.substr(3, text.find('\n') - 3);
    fs::rename(task, bridge_dir / "task_run.txt");
    return id;
}

struct RunnerTest : ::testing::Test {
    void SetUp() override {
        set_runner_limits_for_tests(limits_with_take(std::chrono::seconds(60)));
        reset_kick_clock_for_tests();
    }
    // The bridge's time to take a task: long where the test plays the bridge
    // taking it, short where it tests the limit.
    static RunnerLimits limits_with_take(std::chrono::milliseconds take) {
        RunnerLimits lim;
        lim.take = take;
        lim.kick_heartbeat = std::chrono::milliseconds(20000);
        return lim;
    }
    void TearDown() override { set_runner_limits_for_tests(RunnerLimits{}); }
};

TEST_F(RunnerTest, OfflineAndUnknownCommands) {
    FakeResolve fake;
    fs::create_directories(fake.bridge_dir);
    EXPECT_EQ(run_bridge_task("nope", Json::object()).error(), "bad_args");
    EXPECT_FALSE(fs::exists(fake.bridge_dir / "task.txt"));
    EXPECT_EQ(run_bridge_task("ping", Json::object()).error(), "offline") << "Resolve not running";
    write_text(fake.bridge_dir / "heartbeat.txt", std::to_string(now_secs()));
    EXPECT_EQ(run_bridge_task("ping", Json::object()).error(), "offline")
        << "fresh beat, no Resolve";
    EXPECT_FALSE(davinci_bridge_alive());
}

TEST_F(RunnerTest, KickGivesUpWithoutTheAutostartScript) {
    FakeResolve fake;
    ASSERT_TRUE(start_resolve(fake));
    fs::create_directories(fake.bridge_dir);
    EXPECT_EQ(run_bridge_task("ping", Json::object()).error(), "offline");
    EXPECT_FALSE(fs::exists(fake.fusion_dir / "Corvanta/kick.lua")) << "the host was not started";
}

// A bridge that beats but never takes a task (stalled in a long effect run).
struct StalledBridge {
    fs::path folder;
    std::atomic<bool> stop{false};
    std::thread beat;
    explicit StalledBridge(fs::path f) : folder(std::move(f)) {
        fs::create_directories(folder);
        write_text(folder / "heartbeat.txt", std::to_string(now_secs()));
        beat = std::thread([this] {
            while (!stop) {
                write_text(folder / "heartbeat.txt", std::to_string(now_secs()));
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }
    ~StalledBridge() {
        stop = true;
        beat.join();
    }
};

TEST_F(RunnerTest, NoAnswerWithdrawsTheTaskAndASecondCallerIsBusy) {
    FakeResolve fake;
    ASSERT_TRUE(start_resolve(fake));
    set_runner_limits_for_tests(limits_with_take(std::chrono::seconds(3)));
    StalledBridge bridge(fake.bridge_dir);
    auto first =
        std::async(std::launch::async, [] { return run_bridge_task("ping", Json::object()); });
    ASSERT_TRUE(eventually([&] { return fs::exists(fake.bridge_dir / "task.txt"); }));
    EXPECT_EQ(run_bridge_task("ping", Json::object()).error(), "busy");
    auto r = first.get();
    EXPECT_EQ(r.error(), "no_answer");
    EXPECT_FALSE(fs::exists(fake.bridge_dir / "task.txt")) << "a withdrawn task cannot run later";
    EXPECT_TRUE(davinci_bridge_alive());
}

TEST_F(RunnerTest, ATaskTakenAtTheLastMomentIsWaitedFor) {
    FakeResolve fake;
    ASSERT_TRUE(start_resolve(fake));
    const auto take = std::chrono::seconds(4);
    set_runner_limits_for_tests(limits_with_take(take));
    StalledBridge bridge(fake.bridge_dir);
    auto call =
        std::async(std::launch::async, [] { return run_bridge_task("ping", Json::object()); });
    // Taken (moved aside) but not yet reported: the runner must keep waiting,
    // also past its limit for the take (counted from before the post).
    std::string id = take_posted_task(fake.bridge_dir);
    ASSERT_FALSE(id.empty());
    std::this_thread::sleep_for(take + std::chrono::milliseconds(500));
    write_text(fake.bridge_dir / "task_result.json",
               "{\"data\":{\"bridge\":10},\"id\":\"" + id + "\",\"ok\":true,\"state\":\"done\"}");
    auto r = call.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["bridge"], 10);
}

TEST_F(RunnerTest, BusyWhileTheBridgeStillRunsAnOlderTask) {
    FakeResolve fake;
    ASSERT_TRUE(start_resolve(fake));
    StalledBridge bridge(fake.bridge_dir);
    write_text(fake.bridge_dir / "task_run.txt", "ID=77\nCMD=subs_place\nEND=1\n");
    write_text(fake.bridge_dir / "task_result.json",
               "{\"done\":3,\"id\":\"77\",\"stage\":\"place\",\"state\":\"run\",\"total\":9}");
    EXPECT_EQ(run_bridge_task("ping", Json::object()).error(), "busy");
    EXPECT_FALSE(fs::exists(fake.bridge_dir / "task.txt"));
}

TEST_F(RunnerTest, ARunningTaskWhoseBridgeFallsSilentTimesOut) {
    FakeResolve fake;
    ASSERT_TRUE(start_resolve(fake));
    RunnerLimits lim;
    lim.running_silence_secs = 2;
    set_runner_limits_for_tests(lim);
    auto bridge = std::make_unique<StalledBridge>(fake.bridge_dir);
    auto call =
        std::async(std::launch::async, [] { return run_bridge_task("ping", Json::object()); });
    std::string id = take_posted_task(fake.bridge_dir);
    ASSERT_FALSE(id.empty());
    write_text(
        fake.bridge_dir / "task_result.json",
        "{\"done\":0,\"id\":\"" + id + "\",\"stage\":\"start\",\"state\":\"run\",\"total\":0}");
    // Progress keeps it alive for a while; then the bridge dies.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    bridge.reset();
    EXPECT_EQ(call.get().error(), "timeout");
}

TEST_F(RunnerTest, FailuresOfTheBridgeComeBackAsCodes) {
    FakeResolve fake;
    ASSERT_TRUE(start_resolve(fake));
    StalledBridge bridge(fake.bridge_dir);
    struct Case {
        std::string answer;
        std::string want;
    } cases[] = {
        {"\"error\":\"no_timeline\",\"msg\":\"В проекте не открыт таймлайн.\",\"ok\":false",
         "no_timeline"},
        {"\"error\":\"resolve\",\"msg\":\"bridge.lua:10: boom\",\"ok\":false",
         "bridge.lua:10: boom"},
        {"\"error\":\"resolve\",\"msg\":\"\",\"ok\":false", "resolve"},
        {"\"ok\":false", "resolve"},
    };
    for (const auto& c : cases) {
        auto call =
            std::async(std::launch::async, [] { return run_bridge_task("ping", Json::object()); });
        std::string id = take_posted_task(fake.bridge_dir);
        ASSERT_FALSE(id.empty());
        write_text(fake.bridge_dir / "task_result.json",
                   "{" + c.answer + ",\"id\":\"" + id + "\",\"state\":\"done\"}");
        auto r = call.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.want);
    }
}

}  // namespace
}  // namespace cv::resolve
