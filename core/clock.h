#pragma once
// The wall clock as the program stores it: whole Unix seconds or
// milliseconds, 0 when the system clock reads before 1970.
#include <chrono>
#include <cstdint>

namespace cv {

inline uint64_t unix_seconds() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    return s > 0 ? static_cast<uint64_t>(s) : 0;
}

inline uint64_t unix_millis() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

}  // namespace cv
