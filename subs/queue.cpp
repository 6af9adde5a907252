#include "subs/queue.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <set>
#include <thread>

#include "core/events.h"
#include "core/json.h"
#include "core/locked.h"
#include "core/log.h"
#include "modules/helper.h"
#include "platform/process.h"
#include "subs/job.h"
#include "subs/project.h"

namespace cv::subs {

namespace {

using Key = std::pair<JobKind, std::string>;

// A start that came while the project's cancelled thread was ending.
struct PendingStart {
    JobStartMode mode;
    std::optional<std::string> recipe;
};

struct Running {
    std::mutex mu;
    std::condition_variable idle;
    std::set<std::string, std::less<>> ids;
    std::map<std::string, PendingStart, std::less<>> pending;
    int telling = 0;  // jobs out of `ids` whose final event is still to go
};
Running& running() {
    // Never destroyed: threads still running at exit use it.
    static Running& r = *new Running;
    return r;
}

Locked<std::set<Key>>& cancelled() {
    // Never destroyed: threads still running at exit use it.
    static Locked<std::set<Key>>& c = *new Locked<std::set<Key>>;
    return c;
}

Locked<std::map<Key, pid_t>>& engines() {
    // Never destroyed: threads still running at exit use it.
    static Locked<std::map<Key, pid_t>>& e = *new Locked<std::map<Key, pid_t>>;
    return e;
}

std::atomic<bool> g_event_target{false};

std::mutex g_body_mu;
JobBody g_body;

JobBody job_body() {
    std::lock_guard lock(g_body_mu);
    if (g_body) return g_body;
    return [](const fs::path& dir, const std::string& id, JobStartMode mode,
              std::vector<std::string>& infos,
              std::string& used) { return run_subs_job(dir, id, mode, infos, used); };
}

void install_queue_stopper() {
    static std::once_flag once;
    std::call_once(once, [] {
        modules::set_helper_engine_stopper(modules::HelperEngine::project_jobs, &stop_project_jobs);
    });
}

void uncancel(const std::string& id) {
    cancelled().with([&](std::set<Key>& keys) { keys.erase(Key{JobKind::subs, id}); });
}

// One job from "queue" to its final state, holding the job lock from after
// "queue" to the end. Answers a start that came meanwhile for the cancelled
// job, which then runs next on the same thread.
std::optional<PendingStart> run_one_job(const fs::path& dir, const std::string& id,
                                        JobStartMode mode,
                                        const std::optional<std::string>& recipe) {
    set_project_state(dir, id, "queue");
    std::lock_guard job(job_lock());
    if (recipe && !recipe->empty())
        update_project_json(dir, [&](Json& r) { r["recipe"] = *recipe; });
    update_project_json(dir, [](Json& r) {
        r["err"] = "";
        r["err_text"] = "";
    });
    std::vector<std::string> infos;
    JobResult<> outcome;
    JobBody body = job_body();
    for (;;) {
        std::string used;
        outcome = body(dir, id, mode, infos, used);
        if (!outcome) break;
        if (normalize_recipe(read_project_recipe(dir)) == used) break;
        if (is_project_cancelled(JobKind::subs, id)) break;
        // The style changed while the pass ran: one more pass keeps the edits.
        mode = JobStartMode::RestyleKeepEdits;
    }
    std::string end = "done", detail;
    if (outcome) {
        update_project_json(dir, [](Json& r) { r["state"] = "done"; });
    } else if (outcome.error().code == "stopped") {
        end = "stopped";
        update_project_json(dir, [](Json& r) { r["state"] = "stopped"; });
    } else {
        const JobError& e = outcome.error();
        end = "error";
        detail = e.code;
        app_log("subs: " + id + " — ошибка " + e.code + " " + e.text);
        update_project_json(dir, [&](Json& r) {
            r["state"] = "error";
            r["err"] = e.code;
            r["err_text"] = e.text;
        });
    }
    // Both marks go while the job lock is still held.
    std::optional<PendingStart> next;
    {
        std::lock_guard lock(running().mu);
        auto it = running().pending.find(id);
        if (it != running().pending.end()) {
            next = std::move(it->second);
            running().pending.erase(it);
        } else {
            running().ids.erase(id);
            ++running().telling;
            running().idle.notify_all();
        }
    }
    uncancel(id);
    // Told once the job is over: a page reading the project on this event
    // finds it idle (unless a start waiting for it runs now).
    if (end == "done") emit_subs_progress(id, "done", 0, "");
    emit_subs_progress(id, end, end == "done" ? 1 : 0, detail);
    if (!next) {
        std::lock_guard lock(running().mu);
        --running().telling;
        running().idle.notify_all();
    }
    return next;
}

void subs_queue_thread(std::string id, JobStartMode mode, std::optional<std::string> recipe) {
    install_thread_signal_stack();
    for (;;) {
        auto dir = project_dir(id);
        if (!dir) {
            std::lock_guard lock(running().mu);
            running().pending.erase(id);
            running().ids.erase(id);
            running().idle.notify_all();
            return;
        }
        auto next = run_one_job(*dir, id, mode, recipe);
        if (!next) return;
        mode = next->mode;
        recipe = std::move(next->recipe);
    }
}

}  // namespace

void start_subs_queue(const std::string& id, JobStartMode mode, std::optional<std::string> recipe) {
    install_queue_stopper();
    {
        std::lock_guard lock(running().mu);
        if (running().ids.contains(id)) {
            if (is_project_cancelled(JobKind::subs, id))
                running().pending[id] = PendingStart{mode, std::move(recipe)};
            return;
        }
        running().ids.insert(id);
    }
    uncancel(id);
    try {
        std::thread(subs_queue_thread, id, mode, std::move(recipe)).detach();
    } catch (const std::system_error& e) {
        app_log("subs: " + id + " — поток очереди не запустился: " + e.what());
        std::lock_guard lock(running().mu);
        running().ids.erase(id);
        running().pending.erase(id);
        running().idle.notify_all();
    }
}

bool is_subs_project_running(std::string_view id) {
    std::lock_guard lock(running().mu);
    return running().ids.contains(id);
}

void cancel_project_job(JobKind kind, const std::string& id) {
    cancelled().with([&](std::set<Key>& keys) { keys.insert(Key{kind, id}); });
    // The engine lock is held while the killed process ends; the runner then
    // finds its entry gone.
    engines().with([&](std::map<Key, pid_t>& procs) {
        auto it = procs.find(Key{kind, id});
        if (it == procs.end()) return;
        pid_t pid = it->second;
        procs.erase(it);
        platform::kill_process_tree(pid);
        platform::wait_process(pid);
    });
}

bool is_project_cancelled(JobKind kind, std::string_view id) {
    return cancelled().with([&](const std::set<Key>& keys) {
        return keys.contains(Key{kind, std::string(id)});
    });
}

void clear_cancel_mark(JobKind kind, const std::string& id) {
    cancelled().with([&](std::set<Key>& keys) { keys.erase(Key{kind, id}); });
}

std::mutex& job_lock() {
    static std::mutex m;
    return m;
}

void set_project_state(const fs::path& dir, const std::string& id, const std::string& state) {
    update_project_json(dir, [&](Json& r) { r["state"] = state; });
    emit_subs_progress(id, state, 0, "");
}

std::string read_project_recipe(const fs::path& dir) {
    std::string r = text_key(read_project_json(dir), "recipe");
    return r.empty() ? "base" : r;
}

std::string normalize_recipe(std::string_view recipe) {
    if (recipe.empty() || recipe.size() > 39) return "base";
    for (char c : recipe) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        if (!ok) return "base";
    }
    return std::string(recipe);
}

void note_job_event_target() {
    g_event_target.store(true);
}
bool job_event_target_set() {
    return g_event_target.load();
}

void emit_subs_progress(const std::string& id, const std::string& stage, double pct,
                        const std::string& text) {
    if (!job_event_target_set()) return;
    Json payload = Json::object();
    payload["id"] = id;
    payload["stage"] = stage;
    payload["pct"] = std::isfinite(pct) ? Json(pct) : Json(nullptr);
    payload["text"] = text;
    emit_event("subs-progress", payload);
}

void register_engine(JobKind kind, const std::string& id, pid_t pid) {
    install_queue_stopper();
    engines().with([&](std::map<Key, pid_t>& procs) { procs[Key{kind, id}] = pid; });
}

bool take_back_engine(JobKind kind, const std::string& id) {
    return engines().with([&](std::map<Key, pid_t>& procs) {
        return procs.erase(Key{kind, id}) > 0;
    });
}

std::vector<EngineKey> running_engine_keys() {
    return engines().with([](const std::map<Key, pid_t>& procs) {
        std::vector<EngineKey> out;
        for (const auto& [k, pid] : procs) out.push_back({k.first, k.second});
        return out;
    });
}

bool stop_project_jobs() {
    auto keys = running_engine_keys();
    for (const auto& k : keys) cancel_project_job(k.kind, k.id);
    return !keys.empty();
}

void set_job_body_for_tests(JobBody body) {
    std::lock_guard lock(g_body_mu);
    g_body = std::move(body);
}

void clear_cancel_marks_for_tests() {
    cancelled().set({});
}

void wait_queue_idle_for_tests() {
    std::unique_lock lock(running().mu);
    running().idle.wait(lock, [] { return running().ids.empty() && running().telling == 0; });
}

}  // namespace cv::subs
