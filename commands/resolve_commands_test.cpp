#include <gtest/gtest.h>

#include "commands/groups.h"
#include "commands/row_test_support.h"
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

}  // namespace
}  // namespace cv::cmd
