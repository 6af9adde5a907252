#pragma once
// One subtitle job, from the media or timeline to subtitles in the chosen
// style and, for a timeline project, onto the Resolve timeline: words,
// phrases, then job or restyle with render (effect looks) or titles (live
// looks), then placement. Runs on the project's queue thread, which holds
// the job lock; steps whose output is there are skipped by the start mode.
#include <filesystem>
#include <string>
#include <vector>

#include "subs/queue.h"

namespace cv::subs {

namespace fs = std::filesystem;

// `used_recipe` receives the normalised recipe of the pass (empty when it
// failed before reading it).
JobResult<> run_subs_job(const fs::path& dir, const std::string& id, JobStartMode mode,
                         std::vector<std::string>& infos, std::string& used_recipe);

}  // namespace cv::subs
