#include "core/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <stdexcept>

namespace {

TEST(SpawnAppTask, AnswersTheJobsResult) {
    EXPECT_EQ(cv::spawn_app_task([]() -> cv::Result<std::string> { return "ok"; }).value(), "ok");
    EXPECT_EQ(
        cv::spawn_app_task([]() -> cv::Result<std::string> { return cv::fail("net"); }).error(),
        "net");
}

TEST(SpawnAppTask, AThrowingJobBecomesAnErrorWithItsText) {
    ::testing::internal::CaptureStdout();
    auto r = cv::spawn_app_task(
        []() -> cv::Result<std::string> { throw std::runtime_error("disk on fire"); });
    auto out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "disk on fire");
    EXPECT_NE(out.find("!!! PANIC: panicked at spawn_app_task:\ndisk on fire"), std::string::npos);
}

TEST(BlockingPool, GrowsSoBlockedJobsDoNotStarveEachOther) {
    // 64 jobs that all wait for each other finish only if each got a thread.
    constexpr int n = 64;
    std::latch all_started(n);
    std::atomic<int> finished{0};
    std::promise<void> done;
    for (int i = 0; i < n; ++i) {
        cv::spawn_blocking([&] {
            all_started.arrive_and_wait();
            if (++finished == n) done.set_value();
        });
    }
    done.get_future().wait();
    EXPECT_EQ(finished.load(), n);
}

TEST(WorkerPool, SurvivesAThrowingJob) {
    ::testing::internal::CaptureStdout();
    cv::spawn_task([] { throw std::runtime_error("first"); });
    std::promise<int> next;
    for (int i = 0; i < 16; ++i) cv::spawn_task([] {});
    cv::spawn_task([&] { next.set_value(7); });
    EXPECT_EQ(next.get_future().get(), 7);
    ::testing::internal::GetCapturedStdout();
}

}  // namespace
