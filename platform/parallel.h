#pragma once
// A pass over many items shared among a few of the processor's cores, the
// caller's thread among them. Every piece runs once; the first exception of
// any piece reaches the caller once every thread has ended (the pieces not
// yet begun are left), and a thread that can't be had leaves its share to
// the others.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace cv::platform {

// Runs `fn(first, last)` over [0, count) in up to `max_runs` runs of
// neighbours (never more than the usable cores) of at least `least` items
// each; returns once every run has.
void in_parallel(uint64_t count, uint64_t least, const std::function<void(uint64_t, uint64_t)>& fn,
                 unsigned max_runs = 4);

// Runs `each(from, to)` over [0, count) in pieces of `per_piece`, handed
// out in order as threads come free; from `apart_from` items on, the pieces
// are shared among one thread per usable core (8 at most).
void in_pieces(size_t count, size_t per_piece, size_t apart_from,
               const std::function<void(size_t, size_t)>& each);

}  // namespace cv::platform
