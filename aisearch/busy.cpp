#include "aisearch/busy.h"

#include <mutex>

#include "aisearch/service.h"
#include "core/events.h"
#include "core/locked.h"
#include "core/log.h"
#include "platform/cpu_times.h"
#include "platform/process.h"
#include "platform/timer.h"
#include "resolve/folders.h"

namespace cv::aisearch {

namespace {

constexpr uint64_t kPauseTimeout = 20;
constexpr double kHotShare = 33.0;

Json command(const char* cmd) {
    Json r = Json::object();
    r["cmd"] = cmd;
    return r;
}

void emit_busy(bool busy) {
    Json payload = Json::object();
    payload["busy"] = busy;
    emit_event("sfx-ai-busy", payload);
}

Locked<std::optional<BusyProbe>>& probe_cell() {
    static Locked<std::optional<BusyProbe>> c;
    return c;
}

std::atomic<unsigned>& guards() {
    static std::atomic<unsigned> n{0};
    return n;
}

BusyProbe current_probe() {
    auto probe = probe_cell().get();
    return probe ? *probe : default_busy_probe();
}

}  // namespace

std::atomic<bool>& ai_busy() {
    static std::atomic<bool> f{false};
    return f;
}
std::atomic<bool>& ai_user_paused() {
    static std::atomic<bool> f{false};
    return f;
}
std::atomic<bool>& ai_busy_ignored() {
    static std::atomic<bool> f{false};
    return f;
}

void set_ai_busy(bool busy) {
    if (ai_busy().load() == busy) return;
    if (busy && (ai_user_paused().load() || ai_busy_ignored().load())) return;
    ai_busy().store(busy);
    if (!ai_user_paused().load())
        (void)helper_request(command(busy ? "pause" : "resume"), kPauseTimeout);
    app_log(busy ? "helper: DaVinci занят — разбор на паузе"
                 : "helper: DaVinci освободился — разбор дальше");
    emit_busy(busy);
}

Result<Json> sfx_ai_pause(bool paused) {
    ai_user_paused().store(paused);
    if (!paused && ai_busy().exchange(false)) {
        ai_busy_ignored().store(true);
        emit_busy(false);
    }
    return helper_request(command(paused ? "pause" : "resume"), kPauseTimeout);
}

Result<Json> sfx_ai_cancel() {
    return helper_request(command("cancel"), kPauseTimeout);
}

Result<Json> sfx_ai_forget(const std::string& path, bool music) {
    Json r = command("forget");
    r["path"] = path;
    r["music"] = music;
    return helper_request(std::move(r), 60);
}

BusyProbe default_busy_probe() {
    BusyProbe p;
    p.find_resolve = []() -> std::optional<pid_t> {
        auto found = resolve::find_resolve_process();
        if (!found || found->pid <= 0) return std::nullopt;
        return static_cast<pid_t>(found->pid);
    };
    p.process_seconds = [](pid_t pid) { return platform::process_cpu_seconds(pid); };
    p.machine_seconds = [] { return platform::machine_cpu_seconds(); };
    p.wait = [] { platform::sleep_for(std::chrono::seconds(3)); };
    return p;
}

void set_busy_probe_for_tests(std::optional<BusyProbe> probe) {
    probe_cell().set(std::move(probe));
}

unsigned running_busy_guards() {
    return guards().load();
}

void resolve_busy_guard(std::shared_ptr<std::atomic<bool>> stop) {
    install_thread_signal_stack();
    ++guards();
    const BusyProbe probe = current_probe();
    struct Sample {
        double process = 0, machine = 0;
    };
    std::optional<pid_t> resolve;
    std::optional<Sample> previous;
    uint64_t ticks = 0;
    unsigned hot = 0, quiet = 0;
    auto sample = [&](pid_t pid) -> std::optional<Sample> {
        auto own = probe.process_seconds(pid);
        auto all = probe.machine_seconds();
        if (!own || !all) return std::nullopt;
        return Sample{*own, *all};
    };
    while (!stop->load()) {
        probe.wait();
        if (stop->load()) break;
        bool is_hot = false;
        if (!resolve && ticks % 5 == 0) {
            resolve = probe.find_resolve();
            previous = resolve ? sample(*resolve) : std::nullopt;
        }
        ++ticks;
        if (resolve) {
            auto now = sample(*resolve);
            if (!now) {
                resolve.reset();  // closed, or no longer readable
            } else if (previous) {
                const double span = now->machine - previous->machine;
                const double share =
                    span > 0 ? 100.0 * (now->process - previous->process) / span : 0;
                is_hot = share > kHotShare;
            }
            previous = now;
        }
        if (is_hot) {
            quiet = 0;
            if (++hot >= 2) set_ai_busy(true);
        } else {
            hot = 0;
            if (++quiet > 2) set_ai_busy(false);
        }
    }
    set_ai_busy(false);
    --guards();
}

}  // namespace cv::aisearch
