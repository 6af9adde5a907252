// Nothing the program starts outlives it: after a kill -9 of the program its
// children are gone, and so is whatever they started (a tool under an
// engine, a shell's background job, a service that is not tied to the
// thread that started it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/test_fixtures.h"
#include "platform/process.h"
#include "platform/test_program_kill.h"

namespace cv::platform {
namespace {

namespace fs = std::filesystem;

// The program's side: starts the tree named by CV_TEST_TREE and waits.
TEST(ProgramKillRole, StartsATree) {
    if (!cv::testing::in_program_role()) GTEST_SKIP() << "run by ProgramKill";
    const std::string tool = std::getenv("CV_TEST_TOOL");
    const std::string tree = std::getenv("CV_TEST_TREE");
    SpawnOptions o;
    o.pipe_stdout = o.pipe_stderr = false;
    if (tree == "python") {
        // An engine in Python that starts its tool and waits for it.
        o.argv = {"/usr/bin/python3", "-c",
                  "import subprocess,sys; subprocess.Popen([sys.argv[1]]).wait()", tool};
    } else if (tree == "shell") {
        // A tool started in the background, left to run when its shell ends.
        o.argv = {"/bin/sh", "-c", "\"$0\" & \"$0\" & wait", tool};
    } else {
        // A service that ends with its input, not with the starting thread.
        o.argv = {"/usr/bin/python3", "-c",
                  "import subprocess,sys; p=subprocess.Popen([sys.argv[1]]); sys.stdin.read();"
                  " p.wait()",
                  tool};
        o.pipe_stdin = true;
        o.die_with_parent = false;
    }
    auto child = spawn_process(o);
    ASSERT_TRUE(child) << child.error();
    cv::testing::wait_for_the_kill();
}

TEST(ProgramKill, NoProcessTheProgramStartedOutlivesIt) {
    for (const char* tree : {"python", "shell", "service"}) {
        cv::testing::TempDir tmp;
        const fs::path ready = tmp / "ready";
        cv::testing::write_waiting_tool(tmp / "tool", ready);
        auto r = cv::testing::kill_program_during(
            "ProgramKillRole.StartsATree", ready,
            {{"CV_TEST_TOOL", (tmp / "tool").string()}, {"CV_TEST_TREE", tree}});
        ASSERT_TRUE(r.ready) << tree;
        EXPECT_GE(r.below.size(), 2u) << tree;
        EXPECT_TRUE(r.left.empty()) << tree << ": " << r.left.size() << " left\n" << r.left_text;
    }
}

}  // namespace
}  // namespace cv::platform
