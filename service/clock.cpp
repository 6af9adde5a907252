#include "service/clock.h"

#include <memory>
#include <mutex>

namespace cv::service {

namespace {
struct ClockHooks {
    std::mutex mu;
    std::shared_ptr<std::function<uint64_t()>> unix_secs;
    std::shared_ptr<std::function<MonoTime()>> mono;
};
ClockHooks& hooks() {
    static ClockHooks h;
    return h;
}
}  // namespace

uint64_t unix_now_secs() {
    std::shared_ptr<std::function<uint64_t()>> hook;
    {
        std::lock_guard lock(hooks().mu);
        hook = hooks().unix_secs;
    }
    if (hook) return (*hook)();
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

MonoTime mono_now() {
    std::shared_ptr<std::function<MonoTime()>> hook;
    {
        std::lock_guard lock(hooks().mu);
        hook = hooks().mono;
    }
    return hook ? (*hook)() : std::chrono::steady_clock::now();
}

void set_clocks_for_tests(std::function<uint64_t()> unix_secs, std::function<MonoTime()> mono) {
    std::lock_guard lock(hooks().mu);
    hooks().unix_secs =
        unix_secs ? std::make_shared<std::function<uint64_t()>>(std::move(unix_secs)) : nullptr;
    hooks().mono = mono ? std::make_shared<std::function<MonoTime()>>(std::move(mono)) : nullptr;
}

}  // namespace cv::service
