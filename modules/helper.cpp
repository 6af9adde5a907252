#include "modules/helper.h"

#include <array>
#include <mutex>
#include <system_error>

#include "core/folders.h"
#include "core/log.h"
#include "platform/timer.h"

namespace cv::modules {

std::optional<fs::path> helper_program_path() {
    auto root = studio_data_dir();
    if (!root) return std::nullopt;
#ifdef _WIN32
    fs::path program = *root / "helper" / "lbhelper" / "lbhelper.exe";
#else
    fs::path program = *root / "helper" / "lbhelper" / "lbhelper";
#endif
    std::error_code ec;
    if (!fs::exists(program, ec)) return std::nullopt;
    return program;
}

std::optional<std::vector<std::string>> helper_serve_command() {
    auto program = helper_program_path();
    if (!program) return std::nullopt;
    return std::vector<std::string>{program->string(), "serve"};
}

std::atomic<bool>& helper_replacing() {
    static std::atomic<bool> flag{false};
    return flag;
}

namespace {
struct Stoppers {
    std::mutex mutex;
    std::array<std::function<bool()>, 5> stop;
};
Stoppers& stoppers() {
    static Stoppers s;
    return s;
}
}  // namespace

bool wait_helper_replacement(unsigned limit) {
    unsigned steps = 0;
    while (helper_replacing().load() && steps < limit) {
        platform::sleep_for(std::chrono::milliseconds(100));
        ++steps;
    }
    return !helper_replacing().load();
}

void set_helper_engine_stopper(HelperEngine engine, std::function<bool()> stop) {
    std::lock_guard lock(stoppers().mutex);
    stoppers().stop[static_cast<size_t>(engine)] = std::move(stop);
}

void stop_helper_engines() {
    std::array<std::function<bool()>, 5> copy;
    {
        std::lock_guard lock(stoppers().mutex);
        copy = stoppers().stop;
    }
    // Each stopper takes its own subsystem's lock; none is held here.
    for (size_t i = 0; i < copy.size(); ++i) {
        if (!copy[i]) continue;
        bool stopped = copy[i]();
        if (stopped && i == static_cast<size_t>(HelperEngine::link_downloader))
            app_log("linkdl: движок погашен — меняются модули");
    }
}

}  // namespace cv::modules
