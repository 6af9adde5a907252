#pragma once
// The background job machinery of the subtitle jobs, shared with the music
// jobs: one queue thread per queued project, one process-wide job lock (at
// most one engine job of either kind at a time), the project's state word in
// project.json, "subs-progress" events, and cancellation by a mark plus a
// kill of the engine working for the project.
//
// Locks: the running set, the cancel set and the engine map each have their
// own; none is taken while another is held. Cancel marks and engine entries
// are keyed by job kind and project id, so a music job and a subtitle job of
// one project never cancel or clear each other.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace cv::subs {

namespace fs = std::filesystem;

enum class JobKind { subs, music };

// The failure of a job or of one engine run.
struct JobError {
    std::string code;  // short lower-case code: "stopped", "no_engine", "engine", ...
    std::string text;  // the engine's text, the system's message, or empty
    bool operator==(const JobError&) const = default;
};
template <class T = void>
using JobResult = std::expected<T, JobError>;
inline std::unexpected<JobError> job_fail(std::string code, std::string text = {}) {
    return std::unexpected<JobError>(JobError{std::move(code), std::move(text)});
}

enum class JobStartMode : uint8_t { Full = 0, RestyleKeepEdits = 1, Restyle = 2, RenderMovie = 3 };

// Queues a subtitle job: one thread per project. A project whose thread
// still lives is not queued twice (that thread picks up a changed recipe
// itself); when that thread is ending after a cancel, the start runs after it.
void start_subs_queue(const std::string& id, JobStartMode mode,
                      std::optional<std::string> recipe = std::nullopt);

// True while the project has a live subtitle queue thread.
bool is_subs_project_running(std::string_view id);

// Marks the project's job of that kind cancelled and kills its engine; waits
// until the engine has ended. Never waits for the job lock.
void cancel_project_job(JobKind kind, const std::string& id);
bool is_project_cancelled(JobKind kind, std::string_view id);
// Takes back one kind's cancel mark (its job is queued anew or has ended).
void clear_cancel_mark(JobKind kind, const std::string& id);

// The one lock every subtitle job thread and the music job run hold.
std::mutex& job_lock();

// Sets `state` in project.json and emits "subs-progress" {state, 0, ""}.
void set_project_state(const fs::path& dir, const std::string& id, const std::string& state);

// project.json's recipe when a non-empty text, else "base".
std::string read_project_recipe(const fs::path& dir);
// 1..39 ASCII letters, digits, "-" or "_"; anything else is "base".
std::string normalize_recipe(std::string_view recipe);

// "subs-progress" {id, stage, pct (null when not finite), text}; dropped
// until a subtitle or music command has called note_job_event_target().
void emit_subs_progress(const std::string& id, const std::string& stage, double pct,
                        const std::string& text);
void note_job_event_target();
bool job_event_target_set();

// The engine child of a job, registered by the engine runner while it runs.
// Registering replaces an earlier entry of the key (that process is left
// alone). take_back answers whether the entry was still there (a cancel
// takes it out and reaps the process itself).
void register_engine(JobKind kind, const std::string& id, pid_t pid);
bool take_back_engine(JobKind kind, const std::string& id);
struct EngineKey {
    JobKind kind;
    std::string id;
};
std::vector<EngineKey> running_engine_keys();

// Cancels every registered engine's job (module files are about to be
// replaced); answers whether there was one. Installed as the helper's
// project-jobs stopper on first use of the queue.
bool stop_project_jobs();

// The job body the queue thread runs; the subtitle job stages by default.
// `used_recipe` receives the normalised recipe the pass used.
using JobBody =
    std::function<JobResult<>(const fs::path& dir, const std::string& id, JobStartMode mode,
                              std::vector<std::string>& infos, std::string& used_recipe)>;
void set_job_body_for_tests(JobBody body);

// Waits until no queue thread runs (tests).
void wait_queue_idle_for_tests();
// Forgets every cancel mark (tests: each starts with none).
void clear_cancel_marks_for_tests();

}  // namespace cv::subs
