// The kill-on-close job: an assigned child's orphans stay below the program
// (subreaper) and end with the job; the program's other children are left
// alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process.h"

namespace cv::platform {
namespace {

bool running(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    char state = '?';
    if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
        int ignored;
        char name[256];
        if (std::fscanf(f, "%d %255s %c", &ignored, name, &state) != 3) state = '?';
        std::fclose(f);
    }
    return state != 'Z' && state != 'X';
}

// A loaded machine may take its time to end a process: a long bound, left
// as soon as it has ended.
bool ends_soon(pid_t pid) {
    for (int i = 0; i < 2400; ++i) {
        if (!running(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

TEST(ProcessJob, OrphansOfAnAssignedChildEndWithTheJob) {
    SpawnOptions o;
    o.argv = {"/bin/bash", "-c", "sleep 600 >/dev/null 2>&1 & echo $!"};
    auto child = spawn_process(o);
    ASSERT_TRUE(child) << child.error();
    job_assign(child->pid);
    std::string out;
    char buf[64];
    for (ssize_t n; (n = ::read(child->stdout_fd, buf, sizeof buf)) > 0;) out.append(buf, n);
    ::close(child->stdout_fd);
    ::close(child->stderr_fd);
    EXPECT_EQ(wait_process(child->pid), 0);
    const pid_t orphan = std::stoi(out);
    ASSERT_TRUE(running(orphan));
    // Adopted by this process, not by init.
    auto mine = child_pids(::getpid());
    EXPECT_NE(std::find(mine.begin(), mine.end(), orphan), mine.end());

    SpawnOptions other;
    other.argv = {"sleep", "600"};
    auto bystander = spawn_process(other);
    ASSERT_TRUE(bystander);

    job_kill_all();
    EXPECT_TRUE(ends_soon(orphan));
    job_release(child->pid);
    EXPECT_TRUE(running(bystander->pid));
    kill_process_tree(bystander->pid);
    wait_process(bystander->pid);
}

}  // namespace
}  // namespace cv::platform
