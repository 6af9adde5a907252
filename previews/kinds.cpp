#include "previews/kinds.h"

#include <atomic>

namespace cv::previews {

namespace {
struct KindRow {
    std::string_view name;
    std::chrono::seconds limit;
};
constexpr KindRow kRows[] = {{"basic", std::chrono::seconds(180)},
                             {"scrub", std::chrono::seconds(300)},
                             {"view", std::chrono::seconds(1200)},
                             {"loop", std::chrono::seconds(120)}};

std::atomic<int64_t> g_test_limit_ms{0};
}  // namespace

std::string_view kind_name(PreviewKind kind) {
    return kRows[static_cast<size_t>(kind)].name;
}

std::chrono::milliseconds kind_limit(PreviewKind kind) {
    if (auto t = g_test_limit_ms.load()) return std::chrono::milliseconds(t);
    return kRows[static_cast<size_t>(kind)].limit;
}

std::chrono::milliseconds thumb_limit() {
    if (auto t = g_test_limit_ms.load()) return std::chrono::milliseconds(t);
    return std::chrono::seconds(60);
}

void set_limits_for_tests(std::optional<std::chrono::milliseconds> limit) {
    g_test_limit_ms = limit ? limit->count() : 0;
}

}  // namespace cv::previews
