// The real bridge.lua, run as Resolve would run it against the mock, driven
// from the program's side.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <thread>

#include "core/test_fixtures.h"
#include "platform/process.h"
#include "resolve/bridge_test_support.h"
#include "resolve/folders.h"
#include "resolve/install.h"
#include "resolve/plugin_bridge.h"
#include "resolve/scripts.h"
#include "resolve/task_runner.h"
#include "testing/resolve_mock/fake_resolve.h"

namespace cv::resolve {
namespace {

using cv::testing::eventually;
using cv::testing::FakeResolve;
using testing::start_resolve_with_bridge;

// Whole files only (write_text renames into place), as the program and the
// bridge write the files the other side reads.
using cv::testing::read_text;
using cv::testing::write_text;

int64_t now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The heartbeat's number, or none when the file holds no plain number.
std::optional<int64_t> read_beat(const FakeResolve& fake) {
    std::string text = read_text(fake.bridge_dir / "heartbeat.txt");
    int64_t n = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
        return std::nullopt;
    return n;
}

// The heartbeat now: waits for a readable one (the bridge may be between
// copies).
int64_t beat(const FakeResolve& fake) {
    std::optional<int64_t> n;
    EXPECT_TRUE(eventually([&] { return (n = read_beat(fake)).has_value(); }));
    return n.value_or(0);
}

Json one_timeline() {
    return {{"project",
             {{"name", "Фильм"},
              {"current_timeline", 1},
              {"timelines",
               {{{"name", "Монтаж"},
                 {"uid", "UID-7"},
                 {"start", 86400},
                 {"settings", {{"timelineFrameRate", "25"}}}}}}}}};
}

struct BridgeTest : ::testing::Test {
    void SetUp() override { testing::relax_kick_limits(); }
    void TearDown() override { set_runner_limits_for_tests(RunnerLimits{}); }
};

TEST_F(BridgeTest, PingAnswersTheBridgeFields) {
    FakeResolve fake(one_timeline());
    start_resolve_with_bridge(fake);
    auto r = run_bridge_task("ping", Json::object());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["bridge"], 10);
    EXPECT_EQ((*r)["inst"], read_text(fake.bridge_dir / "owner.txt"));
    EXPECT_EQ((*r)["product"], "DaVinci Resolve Studio");
    EXPECT_EQ((*r)["project"], "Фильм");
    EXPECT_EQ((*r)["timeline"], "Монтаж");
    EXPECT_TRUE(davinci_bridge_alive());

    auto tl = run_bridge_task("timeline", Json::object());
    ASSERT_TRUE(tl) << tl.error();
    EXPECT_EQ((*tl)["fps"], 25);
    EXPECT_EQ((*tl)["uid"], "UID-7");
    EXPECT_TRUE((*tl)["segments"].is_array());
    EXPECT_EQ(run_bridge_task("timeline", {{"timeline", "OTHER"}}).error(), "timeline_changed");
}

// The effects screen's project panel goes through the Lua bridge alone.
TEST_F(BridgeTest, TheProjectPanelGoesThroughTheBridge) {
    FakeResolve fake(one_timeline());
    auto closed = resolve_bridge("/now", std::nullopt);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "offline");
    start_resolve_with_bridge(fake);
    auto now = resolve_bridge("/now", std::nullopt);
    ASSERT_TRUE(now) << now.error();
    EXPECT_EQ(json::dump(*now), R"({"project":"Фильм","page":"edit"})");
    ASSERT_TRUE(resolve_bridge("/page", Json{{"page", "color"}}));
    EXPECT_EQ((*resolve_bridge("/now", std::nullopt))["page"], "color");
    EXPECT_EQ(resolve_bridge("/page", Json{{"page", "nowhere"}}).error(), "bad_args");
    ASSERT_TRUE(resolve_bridge("/save", std::nullopt));
    EXPECT_EQ(fake.state()["calls"]["SaveProject"], 1);
}

TEST_F(BridgeTest, StaleHeartbeatKicksTheBridgeUp) {
    FakeResolve fake(one_timeline());
    fake.start_process();
    ASSERT_TRUE(eventually([] { return resolve_running(); }));
    install_bridge_once();
    write_text(fake.bridge_dir / "heartbeat.txt", std::to_string(now_secs() - 100));
    auto r = run_bridge_task("ping", Json::object());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["bridge"], 10);
    EXPECT_EQ(read_text(fake.fusion_dir / "Corvanta/kick.lua"), kick_lua());
    EXPECT_NE(read_text(fake.bridge_dir / "autostart_log.txt").find("запускаю мост"),
              std::string::npos);
}

// Runs of the outside script host (the program's kicks) so far.
size_t host_runs(const FakeResolve& fake) {
    fs::path runs = fake.state_path;
    runs += ".host_runs";
    std::string text = read_text(runs);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(BridgeTest, KickRefusedWhenResolveHasNoScripting) {
    EXPECT_EQ(RunnerLimits{}.kick_spacing_secs, 30) << "at most one kick in 30 s";
    RunnerLimits lim;
    lim.kick_host = std::chrono::milliseconds(60000);
    lim.kick_heartbeat = std::chrono::milliseconds(60000);
    lim.kick_spacing_secs = 6;
    set_runner_limits_for_tests(lim);
    FakeResolve fake(one_timeline());
    fake.start_process();
    ASSERT_TRUE(eventually([] { return resolve_running(); }));
    install_bridge_once();
    setenv("CV_MOCK_RESOLVE_MODE", "noscript", 1);
    auto kicked_at = std::chrono::steady_clock::now();
    EXPECT_EQ(run_bridge_task("ping", Json::object()).error(), "offline");
    EXPECT_EQ(host_runs(fake), 1u);
    // Within the spacing of a kick no second one is tried, also seconds later.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(run_bridge_task("ping", Json::object()).error(), "offline");
    if (std::chrono::steady_clock::now() - kicked_at < std::chrono::seconds(5)) {
        EXPECT_EQ(host_runs(fake), 1u) << "a second kick within the spacing";
    }
    EXPECT_EQ(fake.state()["fusion"]["actions"].size(), 0u);
    // Past the spacing the program tries again.
    std::this_thread::sleep_for(std::chrono::seconds(7));
    EXPECT_EQ(run_bridge_task("ping", Json::object()).error(), "offline");
    EXPECT_EQ(host_runs(fake), 2u);
    unsetenv("CV_MOCK_RESOLVE_MODE");
}

// A copy started while the owner serves ends at its single-instance test:
// it never writes owner.txt, not even for a moment.
TEST_F(BridgeTest, ALateCopyNeverWritesTheOwnerFile) {
    FakeResolve fake(one_timeline());
    start_resolve_with_bridge(fake);
    fs::path owner_file = fake.bridge_dir / "owner.txt";
    ASSERT_TRUE(eventually([&] { return fs::exists(owner_file); }));
    std::string owner = read_text(owner_file);
    auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(owner_file, past);
    pid_t late = fake.run_inside(fake.bridge_dir / "bridge.lua");
    ASSERT_TRUE(eventually([&] { return platform::try_wait_process(late).has_value(); }));
    EXPECT_EQ(fs::last_write_time(owner_file), past) << "the late copy wrote owner.txt";
    EXPECT_EQ(read_text(owner_file), owner);
    auto r = run_bridge_task("ping", Json::object());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["inst"], owner);
}

TEST_F(BridgeTest, ResolveStartRunsTheAutostartThroughTheFusionConfig) {
    FakeResolve fake(one_timeline());
    fake.start_process();
    install_bridge_once();
    fake.run_resolve_start();
    ASSERT_TRUE(eventually([&] { return heartbeat_fresh(fake.bridge_dir, 2); }));
    Json actions = fake.state()["fusion"]["config_actions"];
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]["id"], "Corvanta_Autostart");
    std::string name = actions[0]["name"];
    EXPECT_EQ(name.rfind("Corvanta autostart: os=table io=table fu=table", 0), 0u) << name;
    EXPECT_NE(name.find("run=true"), std::string::npos) << name;
    EXPECT_TRUE(run_bridge_task("ping", Json::object()));
}

// Copies started at the same moment write their labels at once; one of
// them must end up serving, whichever wrote last.
TEST_F(BridgeTest, CopiesStartedTogetherElectOneOwner) {
    // Stays true once reaped (waitpid then fails).
    auto ended = [](pid_t pid) { return platform::try_wait_process(pid).has_value(); };
    for (int copies : {2, 5}) {
        SCOPED_TRACE(std::to_string(copies) + " copies");
        FakeResolve fake(one_timeline());
        fake.start_process();
        install_bridge_once();
        std::vector<pid_t> pids;
        for (int i = 0; i < copies; ++i)
            pids.push_back(fake.run_inside(fake.bridge_dir / "bridge.lua"));
        auto running = [&] {
            return std::count_if(pids.begin(), pids.end(), [&](pid_t p) { return !ended(p); });
        };
        ASSERT_TRUE(eventually([&] { return running() <= 1; }));
        ASSERT_EQ(running(), 1) << read_text(fake.bridge_dir / "bridge_log.txt");
        ASSERT_TRUE(eventually([&] { return heartbeat_fresh(fake.bridge_dir, 2); }))
            << read_text(fake.bridge_dir / "bridge_log.txt");
        auto r = run_bridge_task("ping", Json::object());
        ASSERT_TRUE(r) << r.error();
        // owner.txt ends up with the serving copy's label (a loser that
        // wrote its own label last takes it away; the owner puts its own
        // back).
        EXPECT_TRUE(
            eventually([&] { return (*r)["inst"] == read_text(fake.bridge_dir / "owner.txt"); }));
        // The one that serves stays; the others are gone for good.
        EXPECT_EQ(running(), 1);
        auto again = run_bridge_task("ping", Json::object());
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ((*again)["inst"], (*r)["inst"]);
        // The serving copy writes its log and beat while it runs, each
        // through a temporary file: the folder is looked at once it has
        // stopped, when no copy writes any more.
        const auto serving =
            std::find_if(pids.begin(), pids.end(), [&](pid_t p) { return !ended(p); });
        ASSERT_NE(serving, pids.end());
        write_text(fake.bridge_dir / "stop.txt", "");
        ASSERT_TRUE(eventually([&] { return ended(*serving); }));
        const std::string log = read_text(fake.bridge_dir / "bridge_log.txt");
        EXPECT_NE(log.find("запущен"), std::string::npos) << log;
        EXPECT_NE(log.find("stop.txt"), std::string::npos)
            << "the serving copy's last line is not in its log\n"
            << log;
        for (const auto& e : fs::directory_iterator(fake.bridge_dir))
            EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
}

// A copy that starts while the owner beats writes its label, then leaves
// when it sees the beat. However long a busy machine keeps it between the
// two, the owner must neither leave nor serve beside that label.
TEST_F(BridgeTest, TheOwnerOutlastsALateCopysLabel) {
    FakeResolve fake(one_timeline());
    start_resolve_with_bridge(fake);
    pid_t owner_pid = fake.children.back();
    ASSERT_TRUE(eventually([&] { return heartbeat_fresh(fake.bridge_dir, 2); }));
    fs::path owner = fake.bridge_dir / "owner.txt";
    std::string label = read_text(owner);
    ASSERT_FALSE(label.empty());
    write_text(owner, "late-copy");
    write_text(fake.bridge_dir / "task.txt", "ID=777\nCMD=ping\nEND=1\n");
    // The late copy still in its election after three seconds without a
    // beat (many owner tests by then), the request untouched.
    ASSERT_TRUE(eventually([&] { return read_beat(fake).value_or(0) <= now_secs() - 3; }));
    EXPECT_TRUE(fs::exists(fake.bridge_dir / "task.txt")) << "served beside another label";
    EXPECT_NE(read_task_result(fake.bridge_dir).value_or(Json())["id"], "777");
    EXPECT_FALSE(platform::try_wait_process(owner_pid).has_value()) << "the owner left";
    // The late copy sees the beat it needs and leaves.
    fs::remove(owner);
    ASSERT_TRUE(eventually([&] { return fs::exists(owner) && read_text(owner) == label; }));
    ASSERT_TRUE(eventually(
        [&] { return read_task_result(fake.bridge_dir).value_or(Json())["id"] == "777"; }));
    auto r = run_bridge_task("ping", Json::object());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["inst"], label);
    EXPECT_EQ(read_text(fake.bridge_dir / "bridge_log.txt").find("другая копия"),
              std::string::npos);
}

// A label that stays while another copy beats is another owner (one that
// won while this copy's beat was late): this copy gives way, serving nothing
// meanwhile.
TEST_F(BridgeTest, AnOwnerLeavesWhenAnotherCopyOwnsAndBeats) {
    FakeResolve fake(one_timeline());
    start_resolve_with_bridge(fake);
    pid_t owner_pid = fake.children.back();
    ASSERT_TRUE(eventually([&] { return heartbeat_fresh(fake.bridge_dir, 2); }));
    write_text(fake.bridge_dir / "owner.txt", "other-owner");
    write_text(fake.bridge_dir / "task.txt", "ID=778\nCMD=ping\nEND=1\n");
    // The other owner beats (and, being a stand-in, serves nothing).
    ASSERT_TRUE(eventually([&] {
        write_text(fake.bridge_dir / "heartbeat.txt", std::to_string(now_secs()));
        return read_text(fake.bridge_dir / "bridge_log.txt").find("другая копия") !=
               std::string::npos;
    }));
    ASSERT_TRUE(eventually([&] { return platform::try_wait_process(owner_pid).has_value(); }));
    EXPECT_EQ(read_text(fake.bridge_dir / "owner.txt"), "other-owner");
    EXPECT_TRUE(fs::exists(fake.bridge_dir / "task.txt")) << "served beside another owner";
    EXPECT_NE(read_task_result(fake.bridge_dir).value_or(Json())["id"], "778");
}

TEST_F(BridgeTest, AnIncompleteTaskIsNeverRun) {
    FakeResolve fake(one_timeline());
    start_resolve_with_bridge(fake);
    fs::path task = fake.bridge_dir / "task.txt";
    write_text(task, "ID=555\nCMD=ping\n");
    int64_t seen = beat(fake);
    // Two whole seconds of passes (about 25) go by.
    ASSERT_TRUE(eventually([&] { return read_beat(fake).value_or(0) >= seen + 2; }));
    EXPECT_TRUE(fs::exists(task));
    EXPECT_EQ(read_text(fake.bridge_dir / "bridge_log.txt").find("ID=555"), std::string::npos);
    write_text(task, "ID=555\nCMD=ping\nEND=1\n");
    ASSERT_TRUE(eventually(
        [&] { return read_task_result(fake.bridge_dir).value_or(Json())["id"] == "555"; }));
}

TEST_F(BridgeTest, ALeftoverTaskIsNotRunAtStart) {
    FakeResolve fake(one_timeline());
    fake.start_process();
    install_bridge_once();
    write_text(fake.bridge_dir / "task.txt", "ID=1\nCMD=ping\nEND=1\n");
    fake.run_inside(fake.bridge_dir / "bridge.lua");
    ASSERT_TRUE(eventually([&] { return heartbeat_fresh(fake.bridge_dir, 2); }));
    ASSERT_TRUE(run_bridge_task("ping", Json::object()));
    EXPECT_EQ(read_text(fake.bridge_dir / "bridge_log.txt").find("ID=1 "), std::string::npos);
}

TEST_F(BridgeTest, SubsPlaceWith120ClipsOnANewSubtitleTrack) {
    FakeResolve fake(one_timeline());
    start_resolve_with_bridge(fake);
    Json clips = Json::array();
    for (int i = 0; i < 120; ++i) {
        fs::path file = fake.root / "subs" / ("phrase_" + std::to_string(i) + ".mov");
        write_text(file, "clip");
        clips.push_back({{"file", file.string()}, {"frame", i * 30}, {"frames", 25}});
    }
    auto r = run_bridge_task("subs_place", {{"clips", clips}, {"timeline", "UID-7"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["items"], 120);
    EXPECT_EQ((*r)["missing"], 0);
    EXPECT_EQ((*r)["track"], "Субтитры");
    Json state = fake.state();
    EXPECT_EQ(state["calls"]["ImportMedia_sizes"], Json({50, 50, 20}));
    EXPECT_EQ(state["calls"]["AppendToTimeline_sizes"], Json({50, 50, 20}));
    Json track = state["project"]["timelines"][0]["video"][1];
    EXPECT_EQ(track["name"], "Субтитры");
    ASSERT_EQ(track["items"].size(), 120u);
    EXPECT_EQ(track["items"][119]["start"], 86400 + 119 * 30);
    EXPECT_EQ(track["items"][119]["duration"], 25);
}

// A copy started while the owner is busy in a long task (its heartbeat a few
// seconds old) must neither take over nor fail that task.
TEST_F(BridgeTest, ASecondCopyWaitsForABusyOwner) {
    FakeResolve fake(one_timeline());
    fake.start_process();
    install_bridge_once();
    write_text(fake.bridge_dir / "task_result.json",
               "{\"done\":50,\"id\":\"900\",\"stage\":\"place\",\"state\":\"run\",\"total\":120}");
    write_text(fake.bridge_dir / "heartbeat.txt", std::to_string(now_secs() - 10));
    pid_t copy = fake.run_inside(fake.bridge_dir / "bridge.lua");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(fs::exists(fake.bridge_dir / "owner.txt"))
        << "no election while the owner may be busy";
    EXPECT_FALSE(platform::try_wait_process(copy).has_value()) << "gave up on a busy owner";
    // The owner finishes its task and beats again.
    write_text(fake.bridge_dir / "task_result.json",
               "{\"data\":{},\"id\":\"900\",\"ok\":true,\"state\":\"done\"}");
    write_text(fake.bridge_dir / "heartbeat.txt", std::to_string(now_secs()));
    ASSERT_TRUE(eventually([&] { return platform::try_wait_process(copy).has_value(); }));
    EXPECT_NE(read_text(fake.bridge_dir / "task_result.json").find("\"ok\":true"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(fake.bridge_dir / "owner.txt"));
}

TEST_F(BridgeTest, ANewCopyClosesTheTaskOfADeadOwner) {
    FakeResolve fake(one_timeline());
    fake.start_process();
    install_bridge_once();
    write_text(fake.bridge_dir / "task_result.json",
               "{\"done\":50,\"id\":\"901\",\"stage\":\"place\",\"state\":\"run\",\"total\":120}");
    write_text(fake.bridge_dir / "heartbeat.txt", std::to_string(now_secs() - 300));
    fake.run_inside(fake.bridge_dir / "bridge.lua");
    ASSERT_TRUE(eventually([&] { return heartbeat_fresh(fake.bridge_dir, 2); }));
    auto result = read_task_result(fake.bridge_dir);
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["id"], "901");
    EXPECT_EQ((*result)["error"], "timeout");
    EXPECT_EQ((*result)["msg"], "Мост перезапустился посреди команды.");
}

TEST_F(BridgeTest, ReloadsAReplacedBridgeButNeverABrokenOne) {
    FakeResolve fake(one_timeline());
    start_resolve_with_bridge(fake);
    std::string first_owner = read_text(fake.bridge_dir / "owner.txt");
    write_text(fake.bridge_dir / "bridge.lua", "this is not Lua (");
    int64_t from = beat(fake);
    // Long enough for more than one reload test (every 100 passes).
    ASSERT_TRUE(eventually([&] { return read_beat(fake).value_or(0) >= from + 18; }, 120000));
    ASSERT_TRUE(run_bridge_task("ping", Json::object()));
    EXPECT_EQ(read_text(fake.bridge_dir / "owner.txt"), first_owner);

    write_text(fake.bridge_dir / "bridge.lua", std::string(bridge_lua()) + "\n-- next version\n");
    ASSERT_TRUE(
        eventually([&] { return read_text(fake.bridge_dir / "owner.txt") != first_owner; }, 60000));
    EXPECT_NE(read_text(fake.bridge_dir / "bridge_log.txt")
                  .find("новая версия bridge.lua — перезапускаюсь"),
              std::string::npos);
    auto r = run_bridge_task("ping", Json::object());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["inst"], read_text(fake.bridge_dir / "owner.txt"));
}

TEST_F(BridgeTest, StopFileAndResolveGoingAway) {
    FakeResolve fake(one_timeline());
    fake.start_process();
    install_bridge_once();
    pid_t first = fake.run_inside(fake.bridge_dir / "bridge.lua");
    ASSERT_TRUE(eventually([&] { return heartbeat_fresh(fake.bridge_dir, 2); }));
    write_text(fake.bridge_dir / "stop.txt", "");
    ASSERT_TRUE(eventually([&] { return platform::try_wait_process(first).has_value(); }));
    EXPECT_FALSE(fs::exists(fake.bridge_dir / "stop.txt"));
    // Two failed liveness tests (every 100 passes) end the bridge.
    write_text(fake.bridge_dir / "heartbeat.txt", "0");
    pid_t second = fake.run_inside(fake.bridge_dir / "bridge.lua");
    ASSERT_TRUE(eventually([&] { return heartbeat_fresh(fake.bridge_dir, 2); }));
    fake.make_gone();
    ASSERT_TRUE(eventually([&] { return platform::try_wait_process(second).has_value(); }, 60000));
    EXPECT_NE(read_text(fake.bridge_dir / "bridge_log.txt").find("анти-зомби"), std::string::npos);
}

}  // namespace
}  // namespace cv::resolve
