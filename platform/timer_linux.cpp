#include <cerrno>
#include <ctime>
#include <thread>

#include "platform/timer.h"

namespace cv::platform {

void sleep_for(std::chrono::nanoseconds duration) {
    if (duration.count() <= 0) return;
    const auto ns = duration.count();
    timespec left{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    for (;;) {
        int rc = ::clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left);
        if (rc == 0) return;
        if (rc != EINTR) break;
    }
    // No monotonic sleep on this kernel: the library's own.
    std::this_thread::sleep_for(duration);
}

}  // namespace cv::platform
