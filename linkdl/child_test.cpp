// The child runner: lines and ticks, the stderr tail, stop kinds, cancel
// through the cancel set, the two-step tree kill, the pipe deadline, the
// exit clean-up and the stop for a helper replacement. No process may be
// left behind.
#include "linkdl/child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <future>
#include <thread>

#include "core/text.h"
#include "linkdl/state.h"
#include "linkdl/test_support.h"

namespace cv::linkdl {
namespace {

namespace fs = std::filesystem;
using test::LinkHome;

platform::SpawnOptions shell(const std::string& script) {
    platform::SpawnOptions o;
    o.argv = {"/bin/bash", "-c", script};
    return o;
}

std::vector<pid_t> read_pids(const fs::path& file) {
    std::vector<pid_t> out;
    std::ifstream in(file);
    for (pid_t p; in >> p;) out.push_back(p);
    return out;
}

bool alive(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    auto close = text.rfind(')');
    return close == std::string::npos || text.substr(close + 2, 1) != "Z";
}

// Polls until every one has gone: a killed process takes a moment, on a
// loaded machine seconds, so the bound is long and left as soon as they have.
bool all_gone(const std::vector<pid_t>& pids) {
    for (int i = 0; i < 1200; ++i) {
        bool any = false;
        for (pid_t p : pids) any = any || alive(p);
        if (!any) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class Child : public ::testing::Test {
  protected:
    LinkHome home;
    fs::path pids = home.tmp / "pids";
    void SetUp() override {
        home.env.set("CV_FAKE_YTDLP_PIDS", pids.string());
        ChildTimings t;
        t.pipe_deadline = std::chrono::milliseconds(6000);
        set_child_timings(t);
    }
    platform::SpawnOptions fake(const std::string& mode) {
        home.env.set("CV_FAKE_YTDLP_MODE", mode);
        platform::SpawnOptions o;
        o.argv = {test::fake_ytdlp_path()};
        return o;
    }
    // Waits until the fake has written `n` pids.
    void wait_pids(size_t n) {
        for (int i = 0; i < 2400 && read_pids(pids).size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_GE(read_pids(pids).size(), n);
    }
};

TEST_F(Child, LinesTicksAndTheErrorTail) {
    std::vector<ChildEvent> seen;
    std::string script =
        "printf 'a\\r\\nb\\n'; printf '\\xff\\n' ; for i in $(seq 1 85); do echo e$i >&2; done;"
        " echo '   ' >&2; sleep 0.9; printf 'last'";
    auto run = run_link_child(shell(script), std::nullopt, true, [&](const ChildEvent& e) {
        seen.push_back(e);
        return std::optional<std::string>();
    });
    ASSERT_TRUE(run) << run.error();
    std::vector<std::string> out;
    int ticks = 0;
    for (const auto& e : seen) {
        if (e.stream == ChildStream::out) out.push_back(e.line);
        if (e.stream == ChildStream::tick) ++ticks;
    }
    EXPECT_EQ(out, (std::vector<std::string>{"a", "b", "\xEF\xBF\xBD", "last"}));
    EXPECT_GE(ticks, 1);
    ASSERT_EQ(run->stderr_tail.size(), 80u);
    EXPECT_EQ(run->stderr_tail.front(), "e6");
    EXPECT_EQ(run->stderr_tail.back(), "e85");
    EXPECT_EQ(run->exit_code, 0u);
    EXPECT_FALSE(run->stop_kind);
    EXPECT_FALSE(run->canceled);
}

TEST_F(Child, AStartFailureGivesTheSystemText) {
    platform::SpawnOptions o;
    o.argv = {(home.tmp / "missing").string()};
    auto run = run_link_child(o, std::string("k"), false,
                              [](const ChildEvent&) { return std::optional<std::string>(); });
    ASSERT_FALSE(run);
    EXPECT_NE(run.error().find("os error"), std::string::npos);
    EXPECT_FALSE(current_link_child());
}

TEST_F(Child, TheFirstStopKindEndsTheRunAndItsTree) {
    int ticks = 0;
    auto run = run_link_child(fake("silent"), std::nullopt, false, [&](const ChildEvent& e) {
        if (e.stream != ChildStream::tick) return std::optional<std::string>();
        ++ticks;
        if (ticks == 1) return std::optional<std::string>();
        return std::optional<std::string>(ticks == 2 ? "network" : "later");
    });
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->stop_kind, "network");
    EXPECT_FALSE(run->canceled);
    EXPECT_TRUE(all_gone(read_pids(pids)));
}

// Outputs closed, the child stays: its stop kinds still end it.
TEST_F(Child, AChildThatClosedItsOutputsIsStillStopped) {
    auto run = run_link_child(
        shell("echo $$ > '" + pids.string() + "'; exec >&- 2>&-; exec sleep 300"), std::nullopt,
        true, [&](const ChildEvent& e) {
            return e.stream == ChildStream::tick ? std::optional<std::string>("network")
                                                 : std::nullopt;
        });
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->stop_kind, "network");
    EXPECT_TRUE(all_gone(read_pids(pids)));
}

TEST_F(Child, CancelOfAChattyChildLeavesNoProcess) {
    const std::string id = "18bcfe5680001";
    int lines = 0;
    std::optional<LinkChild> during;
    auto run = run_link_child(fake("chatty"), id, false, [&](const ChildEvent& e) {
        if (e.stream == ChildStream::out && ++lines == 5) {
            during = current_link_child();
            track_running_link_job(id, true);
            // A running yt-dlp holds the folder lock: no swap now.
            std::unique_lock swap(ytdlp_tool_lock(), std::try_to_lock);
            EXPECT_FALSE(swap.owns_lock());
        }
        return std::optional<std::string>();
    });
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run->canceled);
    ASSERT_TRUE(during);
    EXPECT_EQ(during->key, id);
    EXPECT_FALSE(during->engine);
    EXPECT_FALSE(current_link_child());
    auto p = read_pids(pids);
    ASSERT_GE(p.size(), 2u);
    EXPECT_TRUE(all_gone(p));
}

TEST_F(Child, AStrayDescendantHoldingThePipesCannotStallTheRun) {
    ChildTimings t;
    t.tree_kill_after = std::chrono::milliseconds(300);
    t.pipe_deadline = std::chrono::milliseconds(1500);
    set_child_timings(t);
    bool asked = false;
    auto started = std::chrono::steady_clock::now();
    std::future<Result<ChildRun>> done = std::async(std::launch::async, [&] {
        return run_link_child(fake("stray"), std::nullopt, false, [&](const ChildEvent& e) {
            if (e.stream != ChildStream::tick || read_pids(pids).size() < 2 || asked)
                return std::optional<std::string>();
            asked = true;
            return std::optional<std::string>("unknown");
        });
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto run = done.get();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->stop_kind, "unknown");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    for (pid_t p : read_pids(pids))
        if (alive(p)) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
        }
}

TEST_F(Child, TheExitCleanUpEndsARunningDownload) {
    std::future<Result<ChildRun>> done = std::async(std::launch::async, [&] {
        return run_link_child(fake("silent"), std::string("abc"), false,
                              [](const ChildEvent&) { return std::optional<std::string>(); });
    });
    wait_pids(2);
    stop_link_download_child();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto run = done.get();
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->canceled);
    EXPECT_TRUE(all_gone(read_pids(pids)));
}

TEST_F(Child, AHelperReplacementEndsTheEngineItself) {
    link_engine_interrupted() = false;
    // The engine ignores the loss of its children and would go on.
    auto engine = shell("echo $$ >> '" + pids.string() +
                        "'; trap '' TERM; while :; do sleep 600 & echo $! >> '" + pids.string() +
                        "'; wait; done");
    std::future<Result<ChildRun>> done = std::async(std::launch::async, [&] {
        return run_link_child(engine, std::string("eng"), true,
                              [](const ChildEvent&) { return std::optional<std::string>(); });
    });
    wait_pids(2);
    EXPECT_TRUE(stop_link_engine_for_replacement());
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(done.get());
    EXPECT_TRUE(link_engine_interrupted());
    EXPECT_TRUE(all_gone(read_pids(pids)));
    EXPECT_FALSE(stop_link_engine_for_replacement());  // nothing runs now
}

}  // namespace
}  // namespace cv::linkdl
