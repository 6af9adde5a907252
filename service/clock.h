#pragma once
// The two clocks of the service code, replaceable in tests so that activity
// windows, event ages and uptimes can be checked without waiting.
#include <chrono>
#include <cstdint>
#include <functional>

namespace cv::service {

using MonoTime = std::chrono::steady_clock::time_point;

// Unix time in whole seconds; 0 when the system clock reads before 1970.
uint64_t unix_now_secs();
MonoTime mono_now();

// Empty functions restore the real clocks. Not for production code.
void set_clocks_for_tests(std::function<uint64_t()> unix_secs, std::function<MonoTime()> mono);

}  // namespace cv::service
