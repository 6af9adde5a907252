#pragma once
// The helper program's location and the hand-over when module files that
// its engines use are replaced: every helper-based engine is stopped first,
// and helper_replacing holds the other subsystems' runners back until the
// file is in place.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modules/manifest.h"

namespace cv::modules {

// <data root>/helper/lbhelper/<program>; the program is "lbhelper.exe" on
// Windows and "lbhelper" here.
std::optional<fs::path> helper_program_path();
// The helper program with the one argument "serve", when it exists.
std::optional<std::vector<std::string>> helper_serve_command();

// True while module placement replaces a file of engine, sound, rhythm or subs.
std::atomic<bool>& helper_replacing();

// Waits while the flag is set, in 100 ms steps, at most `limit` steps;
// answers whether the flag is clear.
bool wait_helper_replacement(unsigned limit);

// The engines stop_helper_engines ends, in the order it ends them. Each
// subsystem that runs one installs its stopper at start-up; a stopper answers
// whether it stopped something.
enum class HelperEngine { ai_search, previews, project_jobs, subs_editors, link_downloader };
void set_helper_engine_stopper(HelperEngine engine, std::function<bool()> stop);

// Stops every helper-based engine; returns when each has ended.
void stop_helper_engines();

}  // namespace cv::modules
