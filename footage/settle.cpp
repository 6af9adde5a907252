#include "footage/settle.h"

#include <functional>
#include <string>

namespace cv::footage {

void SettleFingerprint::add(std::string_view path, uint64_t size, int64_t mtime_ns) {
    uint64_t h = std::hash<std::string_view>{}(path);
    h ^= (size + 0x9e3779b97f4a7c15ull) + (h << 6) + (h >> 2);
    h ^= (static_cast<uint64_t>(mtime_ns) + 0x9e3779b97f4a7c15ull) + (h << 6) + (h >> 2);
    // Order-free: a listing may meet the files in another order.
    sum_ += h;
    mix_ ^= h * 0xff51afd7ed558ccdull;
    ++count_;
}

std::optional<std::chrono::seconds> next_settle_look(SettleLooks& looks,
                                                     const SettleFingerprint& now) {
    if (!now.any()) {
        looks = {};
        return std::nullopt;
    }
    if (looks.last == now && looks.same < kSettleLooks) {
        ++looks.same;
    } else if (!(looks.last == now)) {
        looks.last = now;
        looks.same = 0;
    }
    if (looks.same >= kSettleLooks) return std::nullopt;
    return std::chrono::seconds(int64_t{2} << looks.same);
}

}  // namespace cv::footage
