#include "subs/engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/folders.h"
#include "core/locked.h"
#include "core/log.h"
#include "core/text.h"
#include "modules/helper.h"
#include "platform/line_child.h"
#include "platform/process.h"
#include "service/identity.h"

namespace cv::subs {

namespace {

// A test's own engine: set, it is the only one looked at.
Locked<std::optional<std::optional<fs::path>>>& own_choice() {
    static Locked<std::optional<std::optional<fs::path>>> c;
    return c;
}

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::optional<fs::path> own_engine() {
#ifdef CV_SUBS_ENGINE_BUILD_PATH
    const fs::path built = CV_SUBS_ENGINE_BUILD_PATH;
#else
    const fs::path built;
#endif
    return modules::own_engine_program("corvanta_subs_engine", built, own_choice().get());
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

double read_fraction(std::string_view word) {
    double v = 0;
    auto r = std::from_chars(word.data(), word.data() + word.size(), v);
    if (r.ec != std::errc() || !std::isfinite(v)) return 0;
    return std::clamp(v, 0.0, 1.0);
}

// The words of `text` separated by white space.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_ascii_space(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !is_ascii_space(text[i])) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// subs.log opened for appending (created when missing); none when it cannot
// be opened, and the engine's standard error is then discarded.
std::optional<fs::path> open_log() {
    auto root = studio_data_dir();
    if (!root) return std::nullopt;
    std::error_code ec;
    fs::create_directories(*root, ec);
    fs::path log = *root / "subs.log";
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return std::nullopt;
    ::close(fd);
    return log;
}

}  // namespace

void set_own_engine_for_tests(std::optional<fs::path> path) {
    own_choice().set(std::move(path));
}

std::optional<SubsEngineCommand> locate_subs_engine() {
    std::string py = env_text("CV_SUBS_PY"), script = env_text("CV_SUBS_SCRIPT");
    if (!py.empty() && !script.empty()) {
        return SubsEngineCommand{py, {script}, fs::path(script).parent_path()};
    }
    if (auto helper = modules::helper_with_script("subs", "studio_subs.py"))
        return SubsEngineCommand{*helper, {}, helper->parent_path()};
    if (auto own = own_engine()) return SubsEngineCommand{*own, {}, own->parent_path()};
    return std::nullopt;
}

EngineLine parse_engine_line(std::string_view raw) {
    std::string_view line = trim_space(raw);
    EngineLine out;
    if (line.size() >= 9 && starts_with(line, "PROGRESS ")) {
        auto w = words(line.substr(9));
        out.kind = EngineLine::Kind::progress;
        out.stage = w.empty() ? std::string() : std::string(w[0]);
        out.pct = w.size() > 1 ? read_fraction(w[1]) : 0;
    } else if (line.size() >= 5 && starts_with(line, "INFO ")) {
        out.kind = EngineLine::Kind::info;
        out.text = std::string(line.substr(5));
    } else if (line.size() >= 4 && starts_with(line, "DONE")) {
        out.kind = EngineLine::Kind::done;
        out.text = std::string(trim_space(line.substr(4)));
    } else if (starts_with(line, "ERR ")) {
        std::string_view rest = line.substr(4);
        out.kind = EngineLine::Kind::err;
        size_t sp = rest.find(' ');
        out.code = std::string(rest.substr(0, sp));
        if (sp != std::string_view::npos) out.text = std::string(rest.substr(sp + 1));
    }
    return out;
}

JobResult<std::string> run_subs_engine(const std::string& id, const std::vector<std::string>& args,
                                       std::vector<std::string>& infos, JobKind kind) {
    if (is_project_cancelled(kind, id)) return job_fail("stopped");
    auto engine = locate_subs_engine();
    if (!engine) return job_fail("no_engine");
    auto log = open_log();

    platform::SpawnOptions o;
    o.argv.push_back(engine->program.string());
    for (const auto& a : engine->args) o.argv.push_back(utf8_lossy(a));
    for (const auto& a : args) o.argv.push_back(utf8_lossy(a));
    o.cwd = engine->cwd;
    o.env_set["CS_STUDIO_TOKEN"] = service::stored_auth_token();
    o.env_set["CS_STUDIO_API"] = service::service_base() + "/";
    o.env_set["PYTHONUTF8"] = "1";
    o.env_set["PYTHONIOENCODING"] = "utf-8";
    o.below_normal_priority = true;
    o.pipe_stdin = false;  // the null device
    o.pipe_stdout = true;
    o.pipe_stderr = false;
    o.stderr_file = log ? *log : fs::path("/dev/null");

    std::string first_two;
    for (size_t i = 0; i < args.size() && i < 2; ++i) first_two += (i ? " " : "") + args[i];
    app_log("subs: " + id + " — " + first_two);

    auto child = platform::spawn_process(o);
    if (!child) return job_fail("no_engine", child.error());
    register_engine(kind, id, child->pid);

    std::optional<JobResult<std::string>> said;
    // A line that is not UTF-8 stops the reading; the job then ends on what
    // was said so far.
    platform::read_lines(child->stdout_fd, {}, [&](std::string_view line) {
        if (!is_valid_utf8(line)) return false;
        EngineLine l = parse_engine_line(line);
        switch (l.kind) {
            case EngineLine::Kind::progress:
                emit_subs_progress(id, l.stage, l.pct, "");
                break;
            case EngineLine::Kind::info:
                infos.push_back(l.text);
                emit_subs_progress(id, "info", -1, l.text);
                break;
            case EngineLine::Kind::done:
                said = JobResult<std::string>(l.text);
                break;
            case EngineLine::Kind::err:
                said = job_fail(l.code, l.text);
                break;
            case EngineLine::Kind::none:
                break;
        }
        return true;
    });
    ::close(child->stdout_fd);

    bool failed = false;
    if (take_back_engine(kind, id)) {
        int code = platform::wait_process(child->pid);
        failed = code != 0;
    } else {
        failed = true;  // a cancel took it and reaped it
    }
    if (is_project_cancelled(kind, id)) return job_fail("stopped");
    if (!said) {
        if (failed) return job_fail("engine", "движок завершился без ответа");
        return std::string();
    }
    return *said;
}

}  // namespace cv::subs
