#include "core/runtime.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include "core/files.h"
#include "core/log.h"
#include "core/test_fixtures.h"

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

// Deep enough to run off any thread's stack; the buffer keeps the frames
// from being folded away.
volatile int g_no_limit = 1 << 30;
[[gnu::noinline]] int run_off_the_stack(int depth) {
    if (depth > g_no_limit) return 0;
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return run_off_the_stack(depth + 1) + frame[0];
}

struct PoolCase {
    const char* name;
    void (*spawn)(std::function<void()>);
};

class PanicOnPoolThread : public ::testing::TestWithParam<PoolCase> {};

// The alternate signal stack is per thread: without one of its own, a pool
// thread that overflows its stack dies with no line in the log.
TEST_P(PanicOnPoolThread, AStackOverflowWritesThePanicLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from the start: it finds the log's
    // place in the environment it inherits instead of making a folder of its own.
    cv::testing::TempDir dir;
    cv::testing::ScopedEnv env;
    if (!std::getenv("CV_TEST_PANIC_LOG")) env.set("CV_TEST_PANIC_LOG", (dir / "app.log").string());
    const std::filesystem::path log = std::getenv("CV_TEST_PANIC_LOG");
    auto spawn = GetParam().spawn;
    EXPECT_EXIT(
        {
            cv::set_log_path(log);
            cv::install_panic_capture();
            spawn([] { run_off_the_stack(0); });
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    auto line = cv::last_panic_line(log);
    ASSERT_TRUE(line) << cv::read_file(log).value_or("(no log)");
    EXPECT_NE(line->find("!!! PANIC: panicked at SIGSEGV"), std::string::npos) << *line;
}

INSTANTIATE_TEST_SUITE_P(Pools, PanicOnPoolThread,
                         ::testing::Values(PoolCase{"worker", &cv::spawn_task},
                                           PoolCase{"blocking", &cv::spawn_blocking}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
