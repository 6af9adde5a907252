#include <gtest/gtest.h>

#include "commands/groups.h"
#include "commands/row_test_support.h"
#include "core/test_fixtures.h"
#include "resolve/bridge_test_support.h"
#include "resolve/effects_apply.h"
#include "testing/resolve_mock/fake_resolve.h"

namespace cv::cmd {
namespace {

TEST(ResolveCommands, RowsAndKinds) {
    std::map<std::string, Kind> kinds;
    for (const auto& row : resolve_commands()) kinds[row.name] = row.kind;
    EXPECT_EQ(kinds.at("davinci_cmd"), Kind::async);
    EXPECT_EQ(kinds.at("davinci_bridge_alive"), Kind::sync);
    EXPECT_EQ(kinds.at("is_davinci_present"), Kind::sync);
    EXPECT_EQ(kinds.at("wi_autoconnect_state"), Kind::sync);
    std::map<std::string, Kind> effects;
    for (const auto& row : resolve_effects_commands()) effects[row.name] = row.kind;
    // They wait for the bridge's answer.
    EXPECT_EQ(effects.at("davinci_apply"), Kind::async);
    EXPECT_EQ(effects.at("davinci_apply_preset"), Kind::async);
}

TEST(ResolveCommands, Answers) {
    cv::testing::FakeResolve fake;
    EXPECT_EQ(*call("is_davinci_present", Json::object()), true);
    EXPECT_EQ(*call("davinci_bridge_alive", Json::object()), false);
    EXPECT_EQ(json::dump(*call("wi_autoconnect_state", Json::object())),
              R"({"available":false,"on":true})");
    auto missing = call("davinci_cmd", Json::object());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("missing required key op"), std::string::npos)
        << missing.error();
    EXPECT_EQ(call("davinci_cmd", {{"op", "nope"}}).error(), "bad_args");
    EXPECT_EQ(call("davinci_cmd", {{"op", "ping"}, {"args", nullptr}}).error(), "offline");
}

// One clip on V1; the playhead on it, or past it.
Json clip_scene(bool on_clip) {
    Json item = {{"id", "clip-A"}, {"name", "A.mov"}, {"start", 86400}, {"duration", 100}};
    Json timeline = {{"name", "Edit"},
                     {"start", 86400},
                     {"end", 86600},
                     {"tc", on_clip ? "01:00:00:10" : "01:00:08:00"},
                     {"playhead", on_clip ? 86410 : 86592},
                     {"settings", {{"timelineFrameRate", "24"}}},
                     {"video", Json::array({{{"items", Json::array({item})}}})}};
    return {{"project",
             {{"name", "Film"}, {"current_timeline", 1}, {"timelines", Json::array({timeline})}}}};
}

// Applying answers what the bridge did, never that a command was sent.
TEST(ResolveCommands, ApplyAnswersWhatTheBridgeDid) {
    resolve::testing::relax_kick_limits();
    resolve::set_effect_sources({[](const std::filesystem::path&, const std::string&) {
                                     return std::string(
                                         "{ Tools = ordered() { Soft = Blur { Inputs = { }, }, }, "
                                         "ActiveTool = \"Soft\" }");
                                 },
                                 {}});
    const Json args = {{"effectId", "soft"},
                       {"category", "Blur"},
                       {"effectType", "Effect"},
                       {"effectName", "Soft"}};
    {
        cv::testing::FakeResolve fake(clip_scene(false));
        auto closed = call("davinci_apply", args);
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error(), "resolve_closed");
        EXPECT_FALSE(std::filesystem::exists(fake.bridge_dir / "command.txt"));

        resolve::testing::start_resolve_with_bridge(fake);
        auto no_clip = call("davinci_apply", args);
        ASSERT_FALSE(no_clip);
        EXPECT_EQ(no_clip.error(), "no_clip");
        EXPECT_NE(cv::testing::read_text(fake.bridge_dir / "result.txt")
                      .find("OK=false\nMSG=нет клипа под плейхедом"),
                  std::string::npos);
        EXPECT_TRUE(call("davinci_last_applied", Json::object())->is_null());
    }
    {
        cv::testing::FakeResolve fake(clip_scene(true));
        resolve::testing::start_resolve_with_bridge(fake);
        auto applied = call("davinci_apply", args);
        ASSERT_TRUE(applied) << applied.error();
        EXPECT_EQ(*applied, "Эффект добавлен на клип");
        EXPECT_EQ(*call("davinci_last_applied", Json::object()), "Soft");
    }
    resolve::set_effect_sources({});
    resolve::set_runner_limits_for_tests(resolve::RunnerLimits{});
}

}  // namespace
}  // namespace cv::cmd
