// The inbox with the Resolve stand-in: the real bridge inside the mock
// answers "timeline" for project P, whose media lie in D/Work/Clip/{A,B}.
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/test_fixtures.h"
#include "inbox/ops.h"
#include "inbox/test_support.h"
#include "resolve/folders.h"
#include "resolve/install.h"
#include "resolve/task_runner.h"
#include "testing/resolve_mock/fake_resolve.h"

namespace cv::inbox {
namespace {

using cv::testing::eventually;
using cv::testing::FakeResolve;

Json mock_project(const fs::path& a, const fs::path& b) {
    Json items = Json::array({{{"clip", "a"}, {"start", 86400}, {"duration", 50}},
                              {{"clip", "b"}, {"start", 86450}, {"duration", 50}}});
    Json timeline = {{"name", "Монтаж"},
                     {"uid", "UID-1"},
                     {"start", 86400},
                     {"end", 86500},
                     {"settings", {{"timelineFrameRate", "25"}}},
                     {"audio", Json::array({{{"name", "Dialog"}, {"items", items}}})}};
    Json clips = Json::array({{{"id", "a"}, {"path", a.string()}, {"fps", 25}},
                              {{"id", "b"}, {"path", b.string()}, {"fps", 25}}});
    return {{"project",
             {{"name", "P"},
              {"current_timeline", 1},
              {"media_pool", {{"root", {{"clips", clips}}}}},
              {"timelines", Json::array({timeline})}}}};
}

class InboxWithResolve : public testing::InboxTest {
  protected:
    void SetUp() override {
        InboxTest::SetUp();
        set_timeline_source_for_tests(nullptr);  // the real bridge
        fake = std::make_unique<FakeResolve>(Json::object());
        // The stand-in points the app data folders at its own: the footage
        // state follows them.
        rebuild();
        resolve::RunnerLimits lim;
        lim.kick_host = std::chrono::milliseconds(60000);
        lim.kick_heartbeat = std::chrono::milliseconds(60000);
        resolve::set_runner_limits_for_tests(lim);
        resolve::reset_kick_clock_for_tests();
    }
    void TearDown() override {
        fake.reset();
        resolve::set_runner_limits_for_tests(resolve::RunnerLimits{});
        InboxTest::TearDown();
    }
    void start(const Json& state) {
        fake->write_state(state);
        fake->start_process();
        ASSERT_TRUE(eventually([] { return resolve::resolve_running(); }));
        resolve::install_bridge_once();
        fake->run_inside(fake->bridge_dir / "bridge.lua");
        ASSERT_TRUE(eventually([&] { return resolve::heartbeat_fresh(fake->bridge_dir, 2); }));
    }
    std::unique_ptr<FakeResolve> fake;
};

TEST_F(InboxWithResolve, TheProjectsFolderIsGuessedChosenAndCopiedInto) {
    fs::path work = dir("D/Work/Clip");
    auto a = clip(work / "A/1.mov");
    auto b = clip(work / "B/2.mov");
    start(mock_project(a, b));

    InboxState st = build_inbox_state();
    EXPECT_EQ(st.project, "P");
    EXPECT_EQ(st.guess, work.string());
    EXPECT_FALSE(st.asked);
    EXPECT_EQ(st.clip_to, st.own);
    EXPECT_TRUE(st.timeline);

    ASSERT_TRUE(inbox_set_order("P", st.guess));
    st = build_inbox_state();
    EXPECT_TRUE(st.asked);
    EXPECT_EQ(st.order, work.string());
    EXPECT_EQ(st.clip_to, (work / "Вставки").string());

    auto x = clip(downloads() / "x.mp4", 60, "x bytes");
    refresh_inbox();
    std::string id = inbox_items().at(x.string()).id;
    EXPECT_EQ(inbox_copy(id).value(), (work / "Вставки/x.mp4").string());
    EXPECT_EQ(inbox_copy(id).value(), (work / "Вставки/x 2.mp4").string());
    EXPECT_EQ(read_file(work / "Вставки/x 2.mp4").value(), "x bytes");
    // The copies are the project folder's new material now.
    EXPECT_EQ(kind_of(work / "Вставки/x 2.mp4"), "order");
    EXPECT_EQ(kind_of(a), "order");
}

// Resolve switches from "Фильм" to "Реклама" between two copies: the
// second goes into the folder chosen for the project open now.
TEST_F(InboxWithResolve, ACopyGoesToTheProjectOpenNow) {
    fs::path film = dir("Projects/Film"), ads = dir("Projects/Ads");
    auto a = clip(film / "1.mov");
    Json state = mock_project(a, a);
    state["project"]["name"] = "Фильм";
    Json other = state["project"];
    other["name"] = "Реклама";
    state["projects"] = Json::array({other});
    start(state);
    ASSERT_TRUE(inbox_set_order("Фильм", film.string()));
    ASSERT_TRUE(inbox_set_order("Реклама", ads.string()));
    EXPECT_EQ(build_inbox_state().project, "Фильм");

    auto x = clip(downloads() / "x.mp4", 60, "x bytes");
    refresh_inbox();
    std::string id = inbox_items().at(x.string()).id;
    EXPECT_EQ(inbox_copy(id).value(), (film / "Вставки/x.mp4").string());

    fake->open_project("Реклама");
    auto ping = resolve::run_bridge_task("ping", Json::object());
    ASSERT_TRUE(ping) << ping.error();
    EXPECT_EQ((*ping)["project"], "Реклама");
    EXPECT_EQ(inbox_copy(id).value(), (ads / "Вставки/x.mp4").string());
}

// A copy while the bridge runs another task never falls back on the reading
// taken before Resolve switched projects.
TEST_F(InboxWithResolve, ACopyWhileTheBridgeIsBusyNeverGoesToTheOldProject) {
    fs::path film = dir("Projects/Film"), ads = dir("Projects/Ads");
    auto a = clip(film / "1.mov");
    Json state = mock_project(a, a);
    state["project"]["name"] = "Фильм";
    Json other = state["project"];
    other["name"] = "Реклама";
    state["projects"] = Json::array({other});
    start(state);
    ASSERT_TRUE(inbox_set_order("Фильм", film.string()));
    ASSERT_TRUE(inbox_set_order("Реклама", ads.string()));
    EXPECT_EQ(build_inbox_state().project, "Фильм");
    auto x = clip(downloads() / "x.mp4", 60, "x bytes");
    refresh_inbox();
    std::string id = inbox_items().at(x.string()).id;

    fake->open_project("Реклама");
    // An older task still runs in the bridge: every task asked now is busy.
    cv::testing::write_text(fake->bridge_dir / "task_run.txt", "ID=77\nCMD=subs_place\nEND=1\n");
    cv::testing::write_text(fake->bridge_dir / "task_result.json",
                            R"({"done":3,"id":"77","stage":"place","state":"run","total":9})");
    ASSERT_EQ(resolve::run_bridge_task("ping", Json::object()).error(), "busy");
    EXPECT_FALSE(inbox_copy(id));
    EXPECT_FALSE(fs::exists(film / "Вставки/x.mp4"));

    fs::remove(fake->bridge_dir / "task_run.txt");
    fs::remove(fake->bridge_dir / "task_result.json");
    EXPECT_EQ(inbox_copy(id).value(), (ads / "Вставки/x.mp4").string());
}

// A project open without a timeline is the current project all the same:
// only the guess, which reads the timeline's clips, is missing.
TEST_F(InboxWithResolve, AProjectWithoutATimelineIsStillTheProject) {
    fs::path work = dir("D/Work/Clip");
    auto a = clip(work / "A/1.mov");
    Json state = mock_project(a, a);
    state["project"].erase("current_timeline");
    start(state);

    InboxState st = build_inbox_state();
    EXPECT_EQ(st.project, "P");
    EXPECT_EQ(st.guess, "");
    EXPECT_FALSE(st.timeline);

    ASSERT_TRUE(inbox_set_order("P", work.string()));
    auto x = clip(downloads() / "x.mp4", 60, "x bytes");
    refresh_inbox();
    auto copied = inbox_copy(inbox_items().at(x.string()).id);
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(*copied, (work / "Вставки/x.mp4").string());
    EXPECT_EQ(build_inbox_state().clip_to, (work / "Вставки").string());
}

}  // namespace
}  // namespace cv::inbox
