#include "emoji/engine.h"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include "core/events.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "modules/helper.h"
#include "platform/process.h"

namespace cv::emoji {

std::string_view emojimov_py();  // embedded emoji/engine/emojimov.py
std::string_view animmov_py();   // embedded emoji/engine/animmov.py

namespace {

std::atomic<int64_t> g_run_limit_ms{10 * 60 * 1000};

std::mutex& python_mutex() {
    static std::mutex m;
    return m;
}
fs::path& builtin_python() {
    static fs::path p = "/usr/bin/python3";
    return p;
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

std::shared_ptr<std::mutex> keyed_lock(std::string_view space, const std::string& key) {
    static std::mutex guard;
    static std::map<std::string, std::weak_ptr<std::mutex>> locks;
    std::lock_guard lock(guard);
    auto& slot = locks[std::string(space) + '\n' + key];
    auto m = slot.lock();
    if (!m) {
        m = std::make_shared<std::mutex>();
        slot = m;
    }
    if (locks.size() > 256)
        std::erase_if(locks, [](const auto& kv) { return kv.second.expired(); });
    return m;
}

bool is_valid_utf8_line(std::string_view line) {
    return is_valid_utf8(line);
}

const EngineFeature& emoji_feature() {
    static const EngineFeature f{"CV_EMOJI_PY", "CV_EMOJI_SCRIPT", "emoji",
                                 "emojimov.py", &emojimov_py,      CV_EMOJI_DEV_SCRIPT};
    return f;
}

const EngineFeature& anim_feature() {
    static const EngineFeature f{"CV_ANIM_PY", "CV_ANIM_SCRIPT", "anim",
                                 "animmov.py", &animmov_py,      CV_ANIM_DEV_SCRIPT};
    return f;
}

void set_emoji_run_limit_for_tests(std::chrono::milliseconds limit) {
    g_run_limit_ms = limit.count();
}

void set_builtin_python_for_tests(fs::path python) {
    std::lock_guard lock(python_mutex());
    builtin_python() = std::move(python);
}

std::optional<EngineCommand> locate_python_helper(const EngineFeature& f) {
    if (auto dev = modules::env_engine(f.py_var, f.script_var, f.dev_script)) {
        if (!dev->present) return std::nullopt;
        return EngineCommand{dev->python, {path_to_string(dev->script)}, {}};
    }
    auto root = studio_data_dir();
    if (!root) return std::nullopt;
    if (auto helper = modules::helper_with_script(f.folder, f.script))
        return EngineCommand{*helper, {f.folder}, {}};
    fs::path python;
    {
        std::lock_guard lock(python_mutex());
        python = builtin_python();
    }
    if (python.empty() || !present(python)) return std::nullopt;
    return EngineCommand{
        python, {path_to_string(*root / "emoji" / "engine" / f.script)}, f.carried()};
}

std::optional<EngineCommand> locate_emoji_engine() {
    return locate_python_helper(emoji_feature());
}

bool prepare_engine(const EngineCommand& c) {
    if (c.script.empty() || c.args.empty()) return true;
    fs::path target = c.args.front();
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    return write_if_changed(target, c.script).has_value();
}

std::optional<fs::path> emoji_work_dir(std::string_view sub) {
    auto root = studio_data_dir();
    if (!root) return std::nullopt;
    fs::path dir = *root / "emoji" / std::string(sub);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

EngineLine parse_engine_line(std::string_view line) {
    EngineLine out;
    if (line.starts_with("P ")) {
        out.kind = EngineLine::progress;
        std::string text(trim_space(line.substr(2)));
        double v = 0;
        if (!text.empty()) {
            char* end = nullptr;
            errno = 0;
            double parsed = std::strtod(text.c_str(), &end);
            // Only a whole decimal number counts; hex forms are not numbers here.
            bool hex = text.find_first_of("xX") != std::string::npos;
            if (end == text.c_str() + text.size() && !hex) v = parsed;
        }
        out.p = std::isfinite(v) ? Json(v) : Json(nullptr);
    } else if (line.starts_with("OK ")) {
        out.kind = EngineLine::ok;
    } else if (line.starts_with("ERR ")) {
        out.kind = EngineLine::err;
        out.rest = std::string(line.substr(4));
    }
    return out;
}

std::vector<std::string> emoji_run_arguments(const EmojiRun& run) {
    std::vector<std::string> a{path_to_string(run.source), path_to_string(run.output)};
    if (run.size) {
        a.push_back("--size");
        a.push_back(std::to_string(run.size));
    }
    if (run.sec) {
        a.push_back("--sec");
        a.push_back(std::to_string(run.sec));
    }
    return a;
}

Status run_emoji_engine(const EngineCommand& command, const EmojiRun& run) {
    modules::wait_helper_replacement(600);
    auto started = std::chrono::steady_clock::now();
    if (!prepare_engine(command)) return fail("no_engine");

    const auto o =
        modules::engine_line_options(command.program, command.args, emoji_run_arguments(run), true);
    auto child = platform::spawn_process(o);
    if (!child) return fail("no_engine");

    std::optional<std::string> outcome = "render";  // none: success
    LineSplitter lines;
    auto on_line = [&](std::string_view line) {
        EngineLine l = parse_engine_line(line);
        if (l.kind == EngineLine::progress) {
            Json payload = Json::object();
            payload["id"] = run.id;
            payload["p"] = l.p;
            emit_event("emoji-progress", payload);
        } else if (l.kind == EngineLine::ok) {
            outcome.reset();
        } else if (l.kind == EngineLine::err) {
            app_log("emoji: " + run.id + " — " + l.rest);
            outcome = l.rest.starts_with("no_engine") ? "no_engine" : "render";
        }
    };
    auto deadline = started + std::chrono::milliseconds(g_run_limit_ms.load());
    bool timed_out = false;
    char buf[8192];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{child->stdout_fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
        if (r <= 0) continue;
        ssize_t n = ::read(child->stdout_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        lines.feed(std::string_view(buf, static_cast<size_t>(n)), on_line);
    }
    ::close(child->stdout_fd);
    // An engine that closed its output but stays is held to the same limit.
    if (!timed_out && !platform::wait_process_until(child->pid, deadline)) timed_out = true;
    if (timed_out) {
        platform::kill_process_tree(child->pid);
        platform::wait_process(child->pid);
        app_log("emoji: " + run.id + " — движок не уложился во время, остановлен");
        return fail("render");
    }
    lines.finish(on_line);
    if (outcome) return fail(*outcome);
    std::error_code ec;
    auto bytes = fs::file_size(run.output, ec);
    if (ec || bytes == 0) return fail("render");
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    app_log(fmt::format("emoji: {} {} {} px — {:.1f} с", run.id, run.kind, run.size, secs));
    return {};
}

Json emoji_state() {
    Json out = Json::object();
    out["engine"] = locate_emoji_engine().has_value();
    auto dir = emoji_work_dir("out");
    out["dir"] = dir ? Json(path_to_string(*dir)) : Json(nullptr);
    return out;
}

}  // namespace cv::emoji
