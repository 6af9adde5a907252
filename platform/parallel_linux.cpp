#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/parallel.h"
#include "platform/system_info.h"
#include "platform/thread_stack.h"

namespace cv::platform {

namespace {

// `piece(k)` for every k in [0, pieces), taken in order by up to `threads`
// threads, the caller's one of them.
void share(uint64_t pieces, uint64_t threads, const std::function<void(uint64_t)>& piece) {
    std::atomic<uint64_t> next{0};
    std::mutex failed_mu;
    std::exception_ptr failed;
    std::atomic<bool> failing{false};
    auto run = [&] {
        try {
            for (uint64_t k;
                 !failing.load(std::memory_order_relaxed) && (k = next.fetch_add(1)) < pieces;)
                piece(k);
        } catch (...) {
            std::lock_guard lock(failed_mu);
            if (!failed) failed = std::current_exception();
            failing = true;
        }
    };
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(threads > 0 ? threads - 1 : 0);
        for (uint64_t i = 1; i < threads; ++i)
            helpers.emplace_back([&] {
                install_thread_signal_stack();
                run();
            });
    } catch (const std::exception&) {
        // No more threads (or room for them) to be had: fewer share the pieces.
    }
    run();
    for (auto& t : helpers) t.join();
    if (failed) std::rethrow_exception(failed);
}

}  // namespace

void in_parallel(uint64_t count, uint64_t least, const std::function<void(uint64_t, uint64_t)>& fn,
                 unsigned max_runs) {
    if (count == 0) return;
    const uint64_t cores = std::clamp<uint64_t>(usable_cores(), 1, std::max(1u, max_runs));
    const uint64_t runs = std::clamp<uint64_t>(count / std::max<uint64_t>(least, 1), 1, cores);
    const uint64_t per = (count + runs - 1) / runs;
    const uint64_t pieces = (count + per - 1) / per;
    share(pieces, pieces, [&](uint64_t k) { fn(k * per, std::min(count, (k + 1) * per)); });
}

void in_pieces(size_t count, size_t per_piece, size_t apart_from,
               const std::function<void(size_t, size_t)>& each) {
    per_piece = std::max<size_t>(per_piece, 1);
    const size_t pieces = (count + per_piece - 1) / per_piece;
    constexpr size_t kMaxThreads = 8;
    const size_t threads =
        count < apart_from ? 1 : std::min<size_t>({pieces, usable_cores(), kMaxThreads});
    share(pieces, threads,
          [&](uint64_t k) { each(k * per_piece, std::min(count, (k + 1) * per_piece)); });
}

}  // namespace cv::platform
