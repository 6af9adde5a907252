// Line-read children: line ends, the last unterminated line, and the limit
// on a child that hangs with its output open or closed.
#include "platform/line_child.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

namespace cv::platform {
namespace {

SpawnOptions shell(const std::string& script) {
    SpawnOptions o;
    o.argv = {"/bin/sh", "-c", script};
    o.pipe_stderr = false;
    o.stderr_file = "/dev/null";
    return o;
}

TEST(LineChild, HandsOverEveryLine) {
    std::vector<std::string> lines;
    auto run = run_line_child(shell("printf 'a\\r\\nb\\n\\nlast'"), std::chrono::seconds(20),
                              [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "last"}));
}

TEST(LineChild, LongOutputArrivesWhole) {
    size_t n = 0, bytes = 0;
    run_line_child(shell("i=0; while [ $i -lt 3000 ]; do echo 0123456789abcdef; i=$((i+1)); done"),
                   std::chrono::seconds(30), [&](std::string_view l) {
                       ++n;
                       bytes += l.size();
                   });
    EXPECT_EQ(n, 3000u);
    EXPECT_EQ(bytes, 3000u * 16);
}

TEST(LineChild, LimitEndsAHangingChildAndItsTree) {
    struct Case {
        const char* what;
        std::string script;
    } cases[] = {
        {"output open", "echo $$; sleep 30 & wait"},
        {"output closed", "echo $$; exec >/dev/null; sleep 30"},
    };
    for (const auto& c : cases) {
        std::string pid;
        auto started = std::chrono::steady_clock::now();
        auto run = run_line_child(shell(c.script), std::chrono::milliseconds(300),
                                  [&](std::string_view l) { pid = std::string(l); });
        EXPECT_TRUE(run.timed_out) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.what;
        ASSERT_FALSE(pid.empty()) << c.what;
        EXPECT_NE(::kill(std::stoi(pid), 0), 0) << c.what;
    }
}

TEST(LineChild, ProgramThatCannotStart) {
    SpawnOptions o;
    o.argv = {"/nonexistent/program"};
    auto run = run_line_child(o, std::chrono::seconds(1), [](std::string_view) {});
    EXPECT_FALSE(run.started);
}

}  // namespace
}  // namespace cv::platform
