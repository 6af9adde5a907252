#include "platform/cpu_times.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "platform/process.h"

namespace cv::platform {
namespace {

TEST(CpuTimes, OwnTimeGrowsWithWorkAndAnEndedProcessHasNone) {
    auto before = process_cpu_seconds(::getpid());
    auto machine_before = machine_cpu_seconds();
    ASSERT_TRUE(before);
    ASSERT_TRUE(machine_before);
    // Work until the own time shows 0.1 s more: on a busy machine that takes
    // longer than 0.1 s of the clock, so the clock only bounds it.
    volatile double x = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto after = process_cpu_seconds(::getpid());
    while (after && *after - *before < 0.1 && std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < 1'000'000; ++i) x = x + 1;
        after = process_cpu_seconds(::getpid());
    }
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
