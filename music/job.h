#pragma once
// Music jobs: the set of projects whose music job is queued or running, one
// thread per queued project, and the run itself (timeline check, words,
// the service's pick, the plan, the helper program's fitting engine). A run
// holds the job lock shared with subtitle jobs from start to end.
//
// The fitting engine is registered like the subtitle engine (kind music),
// so a music cancel or the helper's engine stop ends it at once; an engine
// silent for longer than the silence limit is ended as well.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "subs/queue.h"

namespace cv::music {

namespace fs = std::filesystem;

bool is_music_job_running(std::string_view id);

// Queues a job unless one of the project is queued or running; `full`
// (music_run) asks the service for sections first, otherwise the job only
// rebuilds the plan and fits again.
void music_enqueue(const std::string& id, bool full);

// One run on the calling thread (the queue thread).
subs::JobResult<> music_job_run(const fs::path& project, bool full, const std::string& id);

// The fitting engine on plan.json: "no_engine", its own ERR, "engine",
// "stopped". The helper program's engine when it is installed, else the
// program's own (Debian's python3 with numpy, and ffmpeg), whose script is
// written to <data root>/music/engine/cvfit.py when its bytes change.
subs::JobResult<> run_fitting_engine(const fs::path& project, const std::string& id);

// Tests leave the program's own engine out (or put it back).
void set_own_fitting_engine_for_tests(bool enabled);
std::string_view own_fitting_engine_script();

// Cancels the project's music job and waits for its thread to end (the
// project is about to be deleted).
void stop_music_job_and_wait(const std::string& id);

void set_engine_silence_limit_for_tests(std::chrono::milliseconds limit);
void wait_music_idle_for_tests();

}  // namespace cv::music
