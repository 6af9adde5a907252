#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/parallel.h"
#include "platform/system_info.h"

namespace cv::platform {

void in_parallel(uint64_t count, uint64_t least, const std::function<void(uint64_t, uint64_t)>& fn,
                 unsigned max_runs) {
    if (count == 0) return;
    const uint64_t cores = std::clamp<uint64_t>(usable_cores(), 1, std::max(1u, max_runs));
    const uint64_t runs = std::clamp<uint64_t>(count / std::max<uint64_t>(least, 1), 1, cores);
    const uint64_t per = (count + runs - 1) / runs;
    std::vector<std::thread> threads;
    threads.reserve(runs - 1);
    for (uint64_t first = per; first < count; first += per) {
        const uint64_t last = std::min(count, first + per);
        try {
            threads.emplace_back([&fn, first, last] { fn(first, last); });
        } catch (const std::system_error&) {
            fn(first, last);
        }
    }
    fn(0, std::min(count, per));
    for (auto& t : threads) t.join();
}

}  // namespace cv::platform
