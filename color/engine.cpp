#include "color/engine.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "color/foundation.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "modules/helper.h"
#include "platform/line_child.h"

namespace cv::color {

std::string_view cvcolor_py();  // embedded color/engine/cvcolor.py

namespace {

std::atomic<int64_t> g_time_limit_ms{5 * 60 * 1000};

constexpr const char* kDebianPython = "/usr/bin/python3";

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Handles one complete output line; answers the outcome it sets, if any.
void handle_line(std::string_view line, std::string_view tag,
                 std::optional<Result<std::string>>& outcome) {
    if (line.size() < 2) return;
    if (line[0] == 'P' && line[1] == ' ') {
        std::string_view rest = trim_space(line.substr(2));
        double p = 0;
        std::string text(rest);
        char* end = nullptr;
        errno = 0;
        double v = text.empty() ? 0 : std::strtod(text.c_str(), &end);
        if (!text.empty() && end == text.c_str() + text.size()) p = v;
        Json payload = Json::object();
        payload["tag"] = std::string(tag);
        payload["p"] = std::isfinite(p) ? Json(p) : Json(nullptr);
        emit_event("color-progress", payload);
        return;
    }
    if (line.substr(0, 2) == "OK") {
        outcome = Result<std::string>(std::string(trim_space(line.substr(2))));
        return;
    }
    if (line.size() >= 4 && line.substr(0, 4) == "ERR ") {
        std::string_view rest = line.substr(4);
        app_log("color " + std::string(tag) + ": " + std::string(rest));
        std::string_view t = trim_space(rest);
        size_t sp = t.find_first_of(" \t");
        std::string code(t.substr(0, sp));
        outcome = Result<std::string>(fail(code.empty() ? "unknown" : code));
    }
}

}  // namespace

std::string_view builtin_engine_script() {
    return cvcolor_py();
}

void set_color_engine_time_limit_for_tests(std::chrono::milliseconds limit) {
    g_time_limit_ms = limit.count();
}

std::optional<ColorEngine> find_cvcolor() {
    if (auto dev = modules::env_engine("CV_COLOR_PY", "CV_COLOR_SCRIPT", CV_COLOR_DEV_SCRIPT)) {
        if (!dev->present) return std::nullopt;
        return ColorEngine{dev->python, {path_to_string(dev->script)}, false};
    }
    auto root = studio_data_dir();
    if (!root) return std::nullopt;
    if (auto helper = modules::helper_with_script("color", "cvcolor.py"))
        return ColorEngine{*helper, {"color"}, false};
    if (!present(kDebianPython)) return std::nullopt;
    return ColorEngine{
        kDebianPython, {path_to_string(*root / "color" / "engine" / "cvcolor.py")}, true};
}

Result<std::string> run_cvcolor(const std::vector<std::string>& args, std::string_view tag) {
    auto engine = find_cvcolor();
    if (!engine) return fail("no_engine");
    modules::wait_helper_replacement(600);
    if (engine->builtin) {
        std::error_code ec;
        fs::path script = engine->leading.front();
        fs::create_directories(script.parent_path(), ec);
        if (!write_if_changed(script, builtin_engine_script())) return fail("no_engine");
    }
    auto started = std::chrono::steady_clock::now();

    const auto o = modules::engine_line_options(engine->program, engine->leading, args, true);

    std::optional<Result<std::string>> outcome;
    auto run = platform::run_line_child(o, std::chrono::milliseconds(g_time_limit_ms.load()),
                                        [&](std::string_view line) {
                                            if (is_valid_utf8(line))
                                                handle_line(line, tag, outcome);
                                        });
    if (!run.started) return fail("no_engine");
    if (run.timed_out) {
        app_log("color " + std::string(tag) + ": движок не ответил вовремя, остановлен");
        return fail("timeout");
    }
    if (!outcome) return fail("unknown");
    if (*outcome) {
        double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        app_log("color " + std::string(tag) + ": " + fixed(secs, 1) + " с");
    }
    return *outcome;
}

Status make_color_lut(const Json& params, const fs::path& out) {
    auto work = color_work_dir("work");
    if (!work) return fail("disk");
    fs::path file = *work / ("fix_" + std::to_string(unix_millis()) + ".json");
    if (!write_file_direct(file, json::dump(params))) return fail("disk");
    // The table is written beside its place and moved there once finished,
    // so an engine that fails or is killed mid-write leaves no cut table
    // where Resolve looks for LUTs (the suffix of the files handed to it).
    const fs::path part = fs::path(out.string() + ".cv_tmp");
    auto run = run_cvcolor({"lut", "--params", path_to_string(file), "--out", path_to_string(part)},
                           "lut");
    std::error_code ec;
    fs::remove(file, ec);
    Status placed;
    if (!run)
        placed = fail(run.error());
    else if (!fs::is_regular_file(part, ec))
        placed = fail("unknown");
    else if (fs::rename(part, out, ec); ec)
        placed = fail("disk");
    if (!placed) fs::remove(part, ec);
    return placed;
}

}  // namespace cv::color
