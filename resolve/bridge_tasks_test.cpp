// The program's list of bridge tasks and the bridge's own TASKS table are
// one list: the carried bridge.lua is loaded under LuaJIT and asked for its
// task names.
#include "resolve/bridge_tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/test_fixtures.h"
#include "platform/process.h"
#include "resolve/scripts.h"

namespace cv::resolve {
namespace {

constexpr const char* kListTasks = R"(CV_BRIDGE_TEST = { noMain = true }
assert(loadfile(arg[1]))()
local names = {}
for name in pairs(CV_BRIDGE_TEST.TASKS) do names[#names + 1] = name end
table.sort(names)
io.write(table.concat(names, "\n"))
)";

TEST(BridgeTasks, TheBridgeServesExactlyTheProgramsTasks) {
    cv::testing::TempDir dir;
    cv::testing::ScopedEnv env{{"CV_RESOLVE_USER_DIR", (dir / "resolve").string()}};
    std::ofstream(dir / "bridge.lua", std::ios::binary) << bridge_lua();
    std::ofstream(dir / "list.lua", std::ios::binary) << kListTasks;

    platform::SpawnOptions options;
    options.argv = {"luajit", (dir / "list.lua").string(), (dir / "bridge.lua").string()};
    auto run = platform::run_process(options, std::chrono::seconds(60));
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->exit_code, 0) << run->err;

    std::vector<std::string> bridge;
    std::istringstream lines(run->out);
    for (std::string line; std::getline(lines, line);) bridge.push_back(line);
    std::vector<std::string> program(kBridgeTasks.begin(), kBridgeTasks.end());
    std::ranges::sort(program);
    EXPECT_EQ(bridge, program);
}

}  // namespace
}  // namespace cv::resolve
