#pragma once
// Waits on the monotonic clock: a change of the wall clock neither shortens
// nor stretches them, and a signal does not cut them short.
#include <chrono>

namespace cv::platform {

// Blocks the calling thread for `duration` (nothing for zero or less).
void sleep_for(std::chrono::nanoseconds duration);

}  // namespace cv::platform
