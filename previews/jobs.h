#pragma once
// One preview job of the worker, from the file check to the published
// result, and the worker's thumbnail jobs for loose files.
#include <functional>
#include <optional>
#include <string>

#include "footage/state.h"
#include "previews/kinds.h"

namespace cv::previews {

using footage::FootageStore;
using footage::FootItem;
using footage::ThumbJob;

struct PreviewJob {
    std::string id;
    std::string path;
    PreviewKind kind = PreviewKind::basic;
};

// A failure that says the engine can do no job at all, not this item:
// "not_installed", "spawn:...", and "exited" while the helper is replaced.
bool is_engine_failure(const std::string& error, bool helper_replacing);

// Whether a job may read `path`: false for a file whose metadata cannot be
// read or that is a cloud placeholder (reading it would fetch it).
bool readable_locally(const std::string& path);
// Tests: answers readable_locally instead of the file system (none: real).
void set_local_check_for_tests(std::function<bool(const std::string&)> check);

// Runs the job (its id is in preview_busy and claimed), applies the outcome
// under the footage lock, sends the changed items and the state. Answers
// whether the outcome was an engine failure.
bool run_preview_job(const PreviewJob& job);

// Under the footage lock: answers queued thumbnails whose poster is cached
// at once ("footage-thumb") and takes the first one that needs the engine.
std::optional<ThumbJob> take_thumb_job(FootageStore& store);
// Without any lock: makes the poster, reports it, gives it to an item of
// the same id that has none.
void run_thumb_job(const ThumbJob& job);

}  // namespace cv::previews
