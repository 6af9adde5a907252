#pragma once
// A pass over many items shared among a few of the processor's cores: the
// items are cut into runs of neighbours, the caller's thread takes the first.
#include <cstdint>
#include <functional>

namespace cv::platform {

// Runs `fn(first, last)` over [0, count) in up to `max_runs` runs (never
// more than the usable cores) of at least `least` items each, the first on
// the calling thread; returns once every run has. A run no thread can be
// had for is done on the calling thread.
void in_parallel(uint64_t count, uint64_t least, const std::function<void(uint64_t, uint64_t)>& fn,
                 unsigned max_runs = 4);

}  // namespace cv::platform
