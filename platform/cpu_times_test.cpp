#include "platform/cpu_times.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "platform/process.h"

namespace cv::platform {
namespace {

TEST(CpuTimes, OwnTimeGrowsWithWorkAndAnEndedProcessHasNone) {
    auto before = process_cpu_seconds(::getpid());
    auto machine_before = machine_cpu_seconds();
    ASSERT_TRUE(before);
    ASSERT_TRUE(machine_before);
    // Work measured by our own CPU clock, not the wall clock: a busy
    // machine may give this thread only a sliver of 300 ms.
    auto own_cpu = [] {
        timespec ts{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return ts.tv_sec + ts.tv_nsec / 1e9;
    };
    volatile double x = 0;
    const double until = own_cpu() + 0.3;
    while (own_cpu() < until) x = x + 1;
    auto after = process_cpu_seconds(::getpid());
    ASSERT_TRUE(after);
    EXPECT_GE(*after - *before, 0.1);
    EXPECT_GT(*machine_cpu_seconds(), *machine_before);
    EXPECT_GT(logical_processor_count(), 0u);

    SpawnOptions o;
    o.argv = {"true"};
    o.pipe_stdout = false;
    o.pipe_stderr = false;
    auto child = spawn_process(o);
    ASSERT_TRUE(child);
    // Ended but not reaped: a zombie has no time to report.
    for (int i = 0; i < 6000 && process_cpu_seconds(child->pid); ++i) ::usleep(10000);
    EXPECT_FALSE(process_cpu_seconds(child->pid));
    wait_process(child->pid);
    EXPECT_FALSE(process_cpu_seconds(child->pid));
    EXPECT_FALSE(process_cpu_seconds(-1));
}

}  // namespace
}  // namespace cv::platform
