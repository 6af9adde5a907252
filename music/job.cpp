#include "music/job.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <set>
#include <thread>

#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "modules/helper.h"
#include "music/plan.h"
#include "music/request.h"
#include "music/state.h"
#include "platform/line_child.h"
#include "platform/process.h"
#include "subs/project.h"
#include "subs/timeline.h"

namespace cv::music {

namespace {

using subs::job_fail;
using subs::JobKind;
using subs::JobResult;

struct Jobs {
    std::mutex mu;
    std::condition_variable changed;
    std::set<std::string, std::less<>> ids;
    int telling = 0;  // jobs out of `ids` whose final event is still to go
};
Jobs& jobs() {
    // Never destroyed: a queue thread may still use it at exit.
    static Jobs& j = *new Jobs;
    return j;
}

std::atomic<int64_t> g_silence_ms{10 * 60 * 1000};
std::atomic<bool> g_own_engine{true};

const fs::path kDebianPython = "/usr/bin/python3";

struct FitEngine {
    std::vector<std::string> argv;  // the program and its arguments before the project
    fs::path cwd;
};

// The helper program's engine, else the program's own; none without either.
std::optional<FitEngine> locate_fitting_engine() {
    auto root = studio_data_dir();
    if (!root) return std::nullopt;
    if (auto helper = modules::helper_with_script("music", "cvmusic.py"))
        return FitEngine{{path_to_string(*helper), "music", "fit"}, helper->parent_path()};
    std::error_code ec;
    if (!g_own_engine.load() || !fs::exists(kDebianPython, ec)) return std::nullopt;
    const fs::path script = *root / "music" / "engine" / "cvfit.py";
    fs::create_directories(script.parent_path(), ec);
    if (!write_if_changed(script, own_fitting_engine_script())) return std::nullopt;
    return FitEngine{{kDebianPython.string(), path_to_string(script), "music", "fit"},
                     script.parent_path()};
}

void leave_jobs(const std::string& id) {
    {
        std::lock_guard lock(jobs().mu);
        jobs().ids.erase(id);
    }
    jobs().changed.notify_all();
}

void uncancel(const std::string& id) {
    // A cancel of the music job only; a subtitle job's mark stays.
    subs::clear_cancel_mark(JobKind::music, id);
}

bool cancelled(const std::string& id) {
    return subs::is_project_cancelled(JobKind::music, id);
}

// None -> Some("value") with quotes and backslashes escaped, as the log shows it.
std::string env_state(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return "None";
    std::string out = "Some(\"";
    for (const char* c = v; *c; ++c) {
        if (*c == '"' || *c == '\\') out += '\\';
        out += *c;
    }
    return out + "\")";
}

double progress_fraction(std::string_view rest) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && is_ascii_space(rest[i])) ++i;
        size_t s = i;
        while (i < rest.size() && !is_ascii_space(rest[i])) ++i;
        if (i > s) words.push_back(rest.substr(s, i - s));
    }
    if (words.size() < 2) return 0;
    std::string_view w = words[1];
    if (!w.empty() && w.front() == '+') w.remove_prefix(1);
    double v = 0;
    auto r = std::from_chars(w.data(), w.data() + w.size(), v);
    if (w.empty() || r.ec != std::errc() || r.ptr != w.data() + w.size()) return 0;
    if (std::isnan(v)) return v;
    return std::clamp(v, 0.0, 1.0);
}

void music_queue_thread(std::string id, bool full) {
    install_thread_signal_stack();
    auto dir = subs::project_dir(id);
    if (!dir) {
        leave_jobs(id);
        return;
    }
    set_music_state(*dir, id, "queue");
    auto outcome = music_job_run(*dir, full, id);
    std::string end = "done";
    if (outcome) {
        update_music_state(*dir, [](Json& s) { s["err"] = ""; });
    } else if (outcome.error().code == "stopped") {
        end = "stopped";
    } else {
        end = "error";
        const auto& e = outcome.error();
        app_log("music: " + id + " — ошибка " + e.code + " " + e.text);
        update_music_state(*dir, [&](Json& s) {
            const Json* st = subs::member(s, "state");
            std::string step = st && st->is_string() ? st->get<std::string>() : std::string();
            s["err"] = e.code;
            s["err_text"] = e.text;
            s["err_step"] = step;
        });
    }
    update_music_state(*dir, [&](Json& s) { s["state"] = end; });
    {
        std::lock_guard lock(jobs().mu);
        jobs().ids.erase(id);
        ++jobs().telling;
    }
    jobs().changed.notify_all();
    uncancel(id);
    // Told once the job is over: a page reading the state on this event
    // finds it idle.
    emit_music_progress(id, end, 0);
    {
        std::lock_guard lock(jobs().mu);
        --jobs().telling;
    }
    jobs().changed.notify_all();
}

}  // namespace

bool is_music_job_running(std::string_view id) {
    std::lock_guard lock(jobs().mu);
    return jobs().ids.contains(id);
}

void music_enqueue(const std::string& id, bool full) {
    {
        std::lock_guard lock(jobs().mu);
        if (jobs().ids.contains(id)) return;
        jobs().ids.insert(id);
    }
    uncancel(id);
    try {
        std::thread(music_queue_thread, id, full).detach();
    } catch (const std::system_error& e) {
        app_log("music: " + id + " — поток не запустился: " + e.what());
        leave_jobs(id);
    }
}

void stop_music_job_and_wait(const std::string& id) {
    subs::cancel_project_job(JobKind::music, id);
    std::unique_lock lock(jobs().mu);
    jobs().changed.wait(lock, [&] { return !jobs().ids.contains(id); });
}

void wait_music_idle_for_tests() {
    std::unique_lock lock(jobs().mu);
    jobs().changed.wait(lock, [] { return jobs().ids.empty() && jobs().telling == 0; });
}

std::string_view cvfit_py();  // embedded music/engine/cvfit.py

std::string_view own_fitting_engine_script() {
    return cvfit_py();
}

void set_own_fitting_engine_for_tests(bool enabled) {
    g_own_engine.store(enabled);
}

void set_engine_silence_limit_for_tests(std::chrono::milliseconds limit) {
    g_silence_ms.store(limit.count());
}

JobResult<> music_job_run(const fs::path& dir, bool full, const std::string& id) {
    std::lock_guard job(subs::job_lock());
    // A cancel that came while the job waited for the lock ends it here.
    if (cancelled(id)) return job_fail("stopped");
    Json record = subs::read_project_json(dir);
    if (full) {
        if (subs::text_key(record, "kind") == "timeline")
            if (auto r = subs::check_timeline_reedit(dir); !r) return r;
        std::error_code ec;
        if (!fs::exists(dir / "words.json", ec)) {
            set_music_state(dir, id, "words");
            std::vector<std::string> infos;
            auto w = subs::write_subs_segments(id, dir, infos, JobKind::music);
            if (!w && w.error().code != "no_speech") return w;
        }
        if (cancelled(id)) return job_fail("stopped");

        set_music_state(dir, id, "pick");
        Json state = read_music_state(dir);
        Json words = subs::read_json_file(dir / "words.json");
        Json body = Json::object();
        double dur = project_duration(dir);
        body["duration"] = std::isfinite(dur) ? Json(dur) : Json(nullptr);
        const Json* lang = words.is_object() ? subs::member(words, "lang") : nullptr;
        body["lang"] = lang ? *lang : Json("");
        body["phrases"] = phrases_json(phrases_from_words(words));
        body["own"] = own_tracks_json(state);
        const Json* one = subs::member(state, "one");
        body["one"] = one && one->is_boolean() ? one->get<bool>() : false;
        body["style"] = "auto";
        auto reply = studio_music_request(std::move(body));
        if (!reply) return std::unexpected(reply.error());
        update_music_state(dir, [&](Json& s) {
            auto take = [&](const char* k) {
                const Json* v = reply->is_object() ? subs::member(*reply, k) : nullptr;
                return v ? *v : Json::array();
            };
            s["sections"] = take("sections");
            s["prompts"] = take("prompts");
            s.erase("placed");
        });
        if (cancelled(id)) return job_fail("stopped");
    }
    set_music_state(dir, id, "tracks");
    if (auto p = build_music_plan(dir, id); !p) return p;
    if (cancelled(id)) return job_fail("stopped");
    set_music_state(dir, id, "fit");
    auto fitted = run_fitting_engine(dir, id);
    if (fitted && subs::text_key(record, "kind") == "timeline")
        subs::remember_output_cut(dir, music_output_cut(dir));
    return fitted;
}

JobResult<> run_fitting_engine(const fs::path& dir, const std::string& id) {
    auto engine = locate_fitting_engine();
    if (!engine) {
        app_log("music: нет движка подгонки (CV_MUSIC_PY=" + env_state("CV_MUSIC_PY") +
                ", CV_MUSIC_SCRIPT=" + env_state("CV_MUSIC_SCRIPT") + ")");
        return job_fail("no_engine");
    }
    platform::SpawnOptions o;
    o.argv = engine->argv;
    o.argv.push_back(path_to_string(dir));
    o.cwd = engine->cwd;
    o.env_set["PYTHONUTF8"] = "1";
    o.env_set["PYTHONIOENCODING"] = "utf-8";
    o.below_normal_priority = true;
    o.pipe_stdin = false;
    o.pipe_stdout = true;
    o.pipe_stderr = false;
    o.stderr_file = fs::path("/dev/null");
    auto child = platform::spawn_process(o);
    if (!child) return job_fail("no_engine", child.error());
    subs::register_engine(JobKind::music, id, child->pid);
    // A cancel that looked for the engine before it was registered.
    if (cancelled(id) && subs::take_back_engine(JobKind::music, id)) {
        platform::kill_process_tree(child->pid);
        platform::wait_process(child->pid);
        ::close(child->stdout_fd);
        return job_fail("stopped");
    }

    std::optional<JobResult<>> outcome;
    auto end = platform::read_lines(
        child->stdout_fd,
        {.silence = std::chrono::milliseconds(g_silence_ms.load()), .deadline = std::nullopt},
        [&](std::string_view raw) {
            if (!is_valid_utf8(raw)) return false;
            if (cancelled(id)) return false;
            std::string_view line = trim_space(raw);
            if (line.size() >= 9 && line.substr(0, 9) == "PROGRESS ") {
                emit_music_progress(id, "fit", progress_fraction(line.substr(9)));
            } else if (line.size() >= 4 && line.substr(0, 4) == "DONE") {
                outcome = JobResult<>();
            } else if (line.size() >= 4 && line.substr(0, 4) == "ERR ") {
                std::string_view rest = line.substr(4);
                size_t sp = rest.find(' ');
                outcome = job_fail(std::string(rest.substr(0, sp)),
                                   sp == std::string_view::npos ? std::string()
                                                                : std::string(rest.substr(sp + 1)));
            }
            return true;
        });
    const bool silent_too_long = end == platform::LinesEnd::silent;
    // Reading stopped early (cancel, silence, a bad line): the engine goes.
    if (subs::take_back_engine(JobKind::music, id)) {
        if (end != platform::LinesEnd::ended || cancelled(id))
            platform::kill_process_tree(child->pid);
        platform::wait_process(child->pid);
    }
    ::close(child->stdout_fd);
    if (cancelled(id)) return job_fail("stopped");
    if (silent_too_long) return job_fail("engine", "движок не отвечает");
    if (!outcome) return job_fail("engine", "движок завершился без ответа");
    return *outcome;
}

}  // namespace cv::music
