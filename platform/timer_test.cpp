#include "platform/timer.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::atomic<int> signals_seen{0};
void count_signal(int) {
    ++signals_seen;
}

TEST(SleepFor, ASignalDoesNotCutTheWaitShort) {
    struct sigaction action {};
    action.sa_handler = count_signal;  // no SA_RESTART: the sleep sees EINTR
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);

    const pthread_t sleeper = ::pthread_self();
    std::atomic<bool> started{false}, done{false};
    std::thread kicker([&] {
        started = true;
        for (int i = 0; i < 5 && !done; ++i) {
            std::this_thread::sleep_for(20ms);
            ::pthread_kill(sleeper, SIGUSR1);
        }
    });
    // Once it runs it signals at least once, however late a loaded machine
    // lets it.
    while (!started) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    cv::platform::sleep_for(400ms);
    const auto slept = std::chrono::steady_clock::now() - start;
    done = true;
    kicker.join();
    ::sigaction(SIGUSR1, &old, nullptr);

    EXPECT_GT(signals_seen.load(), 0);
    EXPECT_GE(slept, 400ms);
}

TEST(SleepFor, NothingToWaitForReturnsAtOnce) {
    cv::platform::sleep_for(0ns);
    cv::platform::sleep_for(-5s);  // a negative wait is no wait, not a huge one
}

}  // namespace
