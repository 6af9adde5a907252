#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/test_fixtures.h"

namespace {

using namespace std::chrono_literals;
using cv::platform::SpawnOptions;

bool alive(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

// Waits (generously) until `pid` is gone; answers whether it went.
bool gone_within(pid_t pid, std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (!alive(pid)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return !alive(pid);
}

TEST(OsErrorText, SystemMessageAndCode) {
    EXPECT_EQ(cv::platform::os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(cv::platform::os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(RunProcess, CollectsBothStreamsAndTheExitCode) {
    SpawnOptions o;
    o.argv = {"sh", "-c", "printf out; printf err >&2; exit 3"};
    auto r = cv::platform::run_process(o, 60s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "out");
    EXPECT_EQ(r->err, "err");
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_FALSE(r->timed_out);
}

TEST(RunProcess, TheChildGetsNoneOfTheProgramsOtherFiles) {
    const int fd = ::open("/dev/null", O_RDONLY);  // inheritable, as sockets of some libraries are
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, 100), 100);
    SpawnOptions o;
    o.argv = {"/bin/sh", "-c", "test -e /proc/self/fd/100 && echo open || echo closed"};
    auto r = run_process(o, std::chrono::seconds(30));
    ::close(100);
    ::close(fd);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "closed\n");
}

TEST(RunProcess, EnvironmentWorkingFolderAndPriority) {
    cv::testing::TempDir dir;
    cv::testing::ScopedEnv env{
        {"CV_TEST_DROP", "x"}, {"CV_TEST_KEEP", "k"}, {"CV_BELOW_NORMAL_NICE", ""}};
    SpawnOptions o;
    o.argv = {"sh", "-c",
              "echo \"$CV_TEST_SET|${CV_TEST_DROP-unset}|$CV_TEST_KEEP|$(pwd)|$(nice)\""};
    o.env_set = {{"CV_TEST_SET", "s"}};
    o.env_unset = {"CV_TEST_DROP"};
    o.cwd = dir.path();
    auto r = cv::platform::run_process(o, 60s);
    ASSERT_TRUE(r) << r.error();
    int base = ::nice(0);
    EXPECT_EQ(r->out, "s|unset|k|" + dir.path().string() + "|" +
                          std::to_string(std::min(base + 10, 19)) + "\n");
}

TEST(RunProcess, BelowNormalStepComesFromTheSetting) {
    const int base = ::nice(0);
    const struct {
        const char* setting;
        int step;
    } cases[] = {{"", 10}, {"0", 0}, {"5", 5}, {"20", 10}, {"-3", 10}, {"4x", 10}};
    for (const auto& c : cases) {
        cv::testing::ScopedEnv env("CV_BELOW_NORMAL_NICE", std::string(c.setting));
        SpawnOptions o;
        o.argv = {"nice"};
        auto r = cv::platform::run_process(o, 60s);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->out, std::to_string(std::min(base + c.step, 19)) + "\n") << c.setting;
    }
}

void note_signal(int) {}

// The child starts with the default signal set-up whatever the program has
// caught, ignored or blocked (a pipe closing under a tool ends it), and the
// program's own set-up is as it was.
TEST(RunProcess, TheChildStartsWithDefaultSignals) {
    struct sigaction caught {
    }, old_usr1{}, old_pipe{};
    caught.sa_handler = note_signal;
    ::sigaction(SIGUSR1, &caught, &old_usr1);
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignored, &old_pipe);
    sigset_t usr2, old_mask;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &usr2, &old_mask);

    SpawnOptions o;
    o.argv = {"cat", "/proc/self/status"};
    auto r = cv::platform::run_process(o, 60s);

    sigset_t now;
    ::pthread_sigmask(SIG_SETMASK, &old_mask, &now);
    struct sigaction usr1_after {
    }, pipe_after{};
    ::sigaction(SIGUSR1, &old_usr1, &usr1_after);
    ::sigaction(SIGPIPE, &old_pipe, &pipe_after);
    EXPECT_TRUE(sigismember(&now, SIGUSR2));
    EXPECT_EQ(usr1_after.sa_handler, note_signal);
    EXPECT_EQ(pipe_after.sa_handler, SIG_IGN);

    ASSERT_TRUE(r) << r.error();
    for (auto line : {"SigBlk:\t0000000000000000\n", "SigIgn:\t0000000000000000\n",
                      "SigCgt:\t0000000000000000\n"})
        EXPECT_NE(r->out.find(line), std::string::npos) << line << r->out;
}

TEST(RunProcess, UnknownProgramIsASystemError) {
    SpawnOptions o;
    o.argv = {"cv-no-such-program-anywhere"};
    auto r = cv::platform::run_process(o, 60s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    cv::testing::TempDir dir;
    std::ofstream(dir / "data.txt") << "not a program";
    o.argv = {(dir / "data.txt").string()};  // exists, not executable
    auto r2 = cv::platform::run_process(o, 60s);
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error(), "Permission denied (os error 13)");
}

TEST(RunProcess, TimeOutKillsTheWholeTree) {
    const char* scripts[] = {
        // The grandchild writes its pid, then both sleep far past the time-out.
        "sleep 300 & echo $!; sleep 300",
        // It closes its outputs and stays: the limit holds all the same.
        "echo $$; exec >&- 2>&-; exec sleep 300",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        SpawnOptions o;
        o.argv = {"sh", "-c", script};
        // Long enough for a loaded machine to start the shell and print the pid.
        auto r = cv::platform::run_process(o, 5s);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->timed_out);
        ASSERT_FALSE(r->out.empty());
        EXPECT_TRUE(gone_within(std::stoi(r->out), 30s));
    }
}

TEST(KillProcessTree, EndsTheChildAndItsDescendants) {
    SpawnOptions o;
    o.argv = {"sh", "-c", "sleep 300 & echo $!; sleep 300"};
    auto child = cv::platform::spawn_process(o);
    ASSERT_TRUE(child);
    char buf[32] = {};
    ASSERT_GT(::read(child->stdout_fd, buf, sizeof buf - 1), 0);
    pid_t grandchild = std::atoi(buf);
    auto tree = cv::platform::descendant_pids(child->pid);
    EXPECT_NE(std::find(tree.begin(), tree.end(), grandchild), tree.end());
    EXPECT_EQ(cv::platform::try_wait_process(child->pid), std::nullopt);
    cv::platform::kill_process_tree(child->pid);
    EXPECT_EQ(cv::platform::wait_process(child->pid), 128 + SIGKILL);
    EXPECT_TRUE(gone_within(grandchild, 30s));
    ::close(child->stdout_fd);
    ::close(child->stderr_fd);
}

// A bounded wait for a child: its code once it ends, none while it still
// runs at the deadline (the child is left running, then ended here).
TEST(WaitProcessUntil, EndedOrStillRunningAtTheDeadline) {
    SpawnOptions o;
    o.pipe_stdout = o.pipe_stderr = false;
    o.argv = {"sh", "-c", "exit 3"};
    auto quick = cv::platform::spawn_process(o);
    ASSERT_TRUE(quick);
    EXPECT_EQ(cv::platform::wait_process_until(quick->pid, std::chrono::steady_clock::now() + 300s),
              3);
    o.argv = {"sleep", "300"};
    auto slow = cv::platform::spawn_process(o);
    ASSERT_TRUE(slow);
    EXPECT_EQ(cv::platform::wait_process_until(slow->pid, std::chrono::steady_clock::now() + 50ms),
              std::nullopt);
    cv::platform::kill_process_tree(slow->pid);
    EXPECT_EQ(cv::platform::wait_process_until(slow->pid, std::chrono::steady_clock::now() + 300s),
              128 + SIGKILL);
}

TEST(SpawnProcess, StdinPipeAndOwnProcessGroup) {
    SpawnOptions o;
    o.argv = {"sh", "-c", "read line; echo \"got $line\"; ps -o pgid= -p $$"};
    o.pipe_stdin = true;
    auto child = cv::platform::spawn_process(o);
    ASSERT_TRUE(child);
    ASSERT_EQ(::write(child->stdin_fd, "hi\n", 3), 3);
    ::close(child->stdin_fd);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(child->stdout_fd, buf, sizeof buf)) > 0) out.append(buf, n);
    EXPECT_EQ(cv::platform::wait_process(child->pid), 0);
    EXPECT_EQ(out.substr(0, 7), "got hi\n");
    EXPECT_EQ(std::stoi(out.substr(7)), child->pid);
    ::close(child->stdout_fd);
    ::close(child->stderr_fd);
}

TEST(FindProcessesByName, FindsARunningChild) {
    SpawnOptions o;
    o.argv = {"sleep", "300"};
    auto child = cv::platform::spawn_process(o);
    ASSERT_TRUE(child);
    auto found = cv::platform::find_processes_by_name("sleep");
    EXPECT_NE(std::find(found.begin(), found.end(), child->pid), found.end());
    EXPECT_TRUE(cv::platform::find_processes_by_name("cv-no-such-process").empty());
    cv::platform::kill_process_tree(child->pid);
    cv::platform::wait_process(child->pid);
}

TEST(FirstProcessByExecutable, FindsTheProgramFileAndItsStartUntilTheFileGoes) {
    cv::testing::TempDir tmp;
    const std::filesystem::path program = tmp / "cv-probe-sleeper";
    std::filesystem::copy_file("/bin/sleep", program);
    EXPECT_EQ(*cv::platform::first_process_by_executable("cv-probe-sleeper"), std::nullopt);

    SpawnOptions o;
    o.argv = {program.string(), "300"};
    auto child = cv::platform::spawn_process(o);
    ASSERT_TRUE(child);
    auto found = cv::platform::first_process_by_executable("cv-probe-sleeper");
    ASSERT_TRUE(found);
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->pid, child->pid);
    EXPECT_EQ((*found)->exe, program);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Boot time and clock ticks are coarse: the start is near now, not exact.
    EXPECT_NEAR(static_cast<double>(cv::platform::process_start_time(child->pid)),
                static_cast<double>(now), 600.0);

    // A process whose program file was deleted no longer counts.
    std::filesystem::remove(program);
    EXPECT_EQ(*cv::platform::first_process_by_executable("cv-probe-sleeper"), std::nullopt);
    cv::platform::kill_process_tree(child->pid);
    cv::platform::wait_process(child->pid);
    EXPECT_EQ(cv::platform::process_start_time(child->pid), 0);
}

TEST(ReadToEndAndClose, TakesEverythingPastOnePipeBuffer) {
    SpawnOptions o;
    o.argv = {"sh", "-c", "head -c 300000 /dev/zero | tr '\\0' x"};
    auto child = cv::platform::spawn_process(o);
    ASSERT_TRUE(child);
    std::string out = cv::platform::read_to_end_and_close(child->stdout_fd);
    EXPECT_EQ(out, std::string(300000, 'x'));
    EXPECT_EQ(cv::platform::wait_process(child->pid), 0);
    ::close(child->stderr_fd);
}

TEST(RunningProgramPath, IsThisTestBinary) {
    auto self = cv::platform::running_program_path();
    ASSERT_TRUE(self) << self.error();
    EXPECT_TRUE(self->is_absolute());
    EXPECT_EQ(self->filename(), "platform_tests");
}

}  // namespace
