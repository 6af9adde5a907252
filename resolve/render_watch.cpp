#include "resolve/render_watch.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/events.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/locked.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/idle.h"
#include "platform/line_child.h"
#include "resolve/effects_assets.h"

namespace cv::resolve {

namespace {

// `on` of the stored status is unused: the flag is read when answered.
Locked<RenderWatchStatus>& watch_status() {
    static Locked<RenderWatchStatus> s;
    return s;
}

Locked<std::optional<WatchSystem>>& system_slot() {
    static Locked<std::optional<WatchSystem>> s;
    return s;
}

std::atomic<bool>& watch_runner_started() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::vector<std::string_view> split_tabs(std::string_view s, size_t max_parts) {
    std::vector<std::string_view> parts;
    while (true) {
        if (parts.size() + 1 == max_parts) {
            parts.push_back(s);
            break;
        }
        size_t tab = s.find('\t');
        if (tab == std::string_view::npos) {
            parts.push_back(s);
            break;
        }
        parts.push_back(s.substr(0, tab));
        s.remove_prefix(tab + 1);
    }
    return parts;
}

// A number of the script: 0 when missing or not a number, none when it
// reads as infinite or not-a-number (JSON has neither).
std::optional<double> number_field(std::string_view text) {
    std::string t(trim_ascii(text));
    if (t.empty() || t.find_first_of("xX") != std::string::npos) return 0.0;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size()) return 0.0;
    if (!std::isfinite(v)) {
        // strtod overflows to infinity on huge values as well.
        return std::nullopt;
    }
    return v;
}

std::optional<uint64_t> system_now_secs() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    if (secs < 0) return std::nullopt;
    return static_cast<uint64_t>(secs);
}

void report(std::string_view state) {
    emit_davinci_state(state, false, std::nullopt, std::nullopt);
}

WatchSystem current_system() {
    return system_slot().with([](std::optional<WatchSystem>& system) {
        if (!system) system = default_watch_system();
        return *system;
    });
}

[[noreturn]] void runner_thread() {
    WatchSystem system = current_system();
    RunnerState state;
    state.next_start = system.now();
    while (true) {
        render_watch_runner_pass(state, system);
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
}

}  // namespace

std::atomic<bool>& render_watch_on() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<bool>& status_watch_on() {
    static std::atomic<bool> flag{false};
    return flag;
}

RenderWatchStatus render_watch_status() {
    RenderWatchStatus out = watch_status().get();
    out.on = render_watch_on().load();
    return out;
}

void emit_davinci_state(std::string_view state, bool rendering, std::optional<std::string> project,
                        std::optional<std::string> page) {
    const bool changed = watch_status().with([&](RenderWatchStatus& now) {
        bool ok = state == "ok";
        std::string new_project =
            project ? std::move(*project) : (ok ? now.project : std::string());
        std::string new_page = page ? std::move(*page) : (ok ? now.page : std::string());
        bool changed = now.state != state || now.rendering != rendering ||
                       now.project != new_project || now.page != new_page;
        if (now.state != state) app_log("notify: DaVinci — " + std::string(state));
        now.state = std::string(state);
        now.rendering = rendering;
        now.project = std::move(new_project);
        now.page = std::move(new_page);
        return changed;
    });
    if (changed) emit_event("davinci-state", json::to_json(render_watch_status()));
}

void set_render_watch() {
    if (watch_runner_started().exchange(true)) return;
    try {
        std::thread(runner_thread).detach();
    } catch (const std::system_error& e) {
        // Let a later watch command try again.
        watch_runner_started().store(false);
        app_log(std::string("notify: поток наблюдения за рендером не запустился: ") + e.what());
    }
}

RenderJob render_job_from_fields(std::string_view fields) {
    auto parts = split_tabs(fields, 0);
    auto part = [&](size_t i) { return std::string(trim_ascii(i < parts.size() ? parts[i] : "")); };
    RenderJob job{part(0), part(1), number_field(part(2)), number_field(part(3)), part(4),
                  part(5), part(6)};
    if (job.err == "nil") job.err.clear();
    return job;
}

void consume_render_watch_line(ConsumerState& state, std::string_view line) {
    if (line.starts_with("S ")) {
        auto parts = split_tabs(line.substr(2), 3);
        bool rendering = parts[0] == "1";
        std::string project = parts.size() > 1 ? std::string(parts[1]) : "";
        std::string page = parts.size() > 2 ? std::string(trim_ascii(parts[2])) : "";
        emit_davinci_state("ok", rendering, std::move(project), std::move(page));
    } else if (line.starts_with("J\t")) {
        state.jobs.push_back(render_job_from_fields(line.substr(2)));
    } else if (line.starts_with("D\t") || line == "D") {
        std::string project = line.size() > 2 ? std::string(line.substr(2)) : "";
        app_log("notify: рендер в DaVinci закончился (" + std::to_string(state.jobs.size()) +
                " заданий)");
        if (render_watch_on().load()) {
            emit_event("davinci-render", json::to_json(RenderEnded{project, state.jobs}));
        }
        state.jobs.clear();
    } else if (line.starts_with("E noscript")) {
        auto now = state.now_secs ? state.now_secs() : system_now_secs();
        bool early = true;
        if (now) {
            uint64_t age = *now > state.resolve_start_secs ? *now - state.resolve_start_secs : 0;
            early = age < 90;
        }
        report(early ? "starting" : "noscript");
    } else if (line.starts_with("E gone")) {
        report("closed");
    }
}

void run_render_watch_consumer(int fd, uint64_t resolve_start_secs) {
    ConsumerState state;
    state.resolve_start_secs = resolve_start_secs;
    (void)platform::read_lines(fd, {}, [&](std::string_view line) {
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        consume_render_watch_line(state, cv::utf8_lossy(line));
        return true;
    });
    ::close(fd);
    // Jobs without their closing "D" line die with the run.
}

void set_watch_system(WatchSystem system) {
    system_slot().set(std::move(system));
}

void render_watch_runner_pass(RunnerState& state, const WatchSystem& system) {
    using namespace std::chrono_literals;
    if (state.child && system.has_ended(*state.child)) {
        state.child.reset();
        const std::string last =
            watch_status().with([](const RenderWatchStatus& now) { return now.state; });
        auto delay = last == "noscript" ? 60s : last == "starting" ? 10s : 5s;
        state.next_start = system.now() + delay;
    }

    if (!render_watch_on().load() && !status_watch_on().load()) {
        if (state.child) {
            system.end_child(*state.child);
            state.child.reset();
        }
        report("off");
        return;
    }

    auto resolve = system.find_resolve();
    if (!resolve) {
        if (state.child) {
            system.end_child(*state.child);
            state.child.reset();
        }
        report("closed");
        state.next_start = system.now();
        return;
    }
    if (state.child || system.now() < state.next_start) return;

    auto host = system.find_host(resolve->exe);
    auto root = studio_data_dir();
    std::optional<fs::path> script;
    if (root) {
        fs::path folder = *root / "davinci";
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (!ec) {
            fs::path path = folder / "render_watch.lua";
            place_file(path, render_watch_lua());
            if (fs::is_regular_file(path, ec)) script = path;
        }
    }
    if (!host || !script) {
        report("nofuscript");
        state.next_start = system.now() + 60s;
        return;
    }
    auto child = system.start_host(*host, *script);
    if (!child) {
        app_log("notify: fuscript не запустился: " + child.error());
        state.next_start = system.now() + 60s;
        return;
    }
    state.child = *child;
    platform::Child for_consumer = *child;
    state.child->stdout_fd = -1;  // the consumer owns the pipe
    system.start_consumer(for_consumer,
                          resolve->start_time > 0 ? static_cast<uint64_t>(resolve->start_time) : 0);
}

WatchSystem default_watch_system() {
    WatchSystem w;
    w.find_resolve = [] { return find_resolve_process(); };
    w.find_host = [](const fs::path& exe) { return fuscript_candidates(exe); };
    w.start_host = [](const fs::path& host, const fs::path& script) {
        platform::SpawnOptions opts;
        opts.argv = {host.string(), "-l", "lua", script.string()};
        opts.below_normal_priority = false;
        opts.pipe_stdin = false;
        opts.pipe_stdout = true;
        opts.pipe_stderr = false;
        opts.stderr_file = "/dev/null";
        return platform::spawn_process(opts);
    };
    w.has_ended = [](const platform::Child& c) {
        return platform::try_wait_process(c.pid).has_value();
    };
    w.end_child = [](const platform::Child& c) {
        platform::kill_process_tree(c.pid);
        (void)platform::wait_process(c.pid);
    };
    w.start_consumer = [](platform::Child c, uint64_t start) {
        try {
            std::thread(run_render_watch_consumer, c.stdout_fd, start).detach();
        } catch (const std::system_error& e) {
            ::close(c.stdout_fd);
            app_log(std::string("notify: поток чтения render_watch не запустился: ") + e.what());
        }
    };
    w.now = [] { return std::chrono::steady_clock::now(); };
    return w;
}

uint64_t sys_idle_secs() {
    auto idle = platform::user_idle_ms();
    return idle ? *idle / 1000 : 0;
}

}  // namespace cv::resolve
