#pragma once
// The helper program's location and the hand-over when module files that
// its engines use are replaced: every helper-based engine is stopped first,
// and helper_replacing holds the other subsystems' runners back until the
// file is in place.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/manifest.h"
#include "platform/process.h"

namespace cv::modules {

// <data root>/helper/lbhelper/<program>; the program is "lbhelper.exe" on
// Windows and "lbhelper" here.
std::optional<fs::path> helper_program_path();
// The helper program when it carries the engine script
// _internal/<folder>/<script> beside it.
std::optional<fs::path> helper_with_script(std::string_view folder, std::string_view script);

// The engine a developer or a test points at: `py_var` names the
// interpreter, `script_var` the script (else `dev_script`), each a UTF-8
// value. None when `py_var` is unset; `present` is false when either file is
// missing, and then the caller tries nothing else.
struct EnvEngine {
    fs::path python;
    fs::path script;
    bool present = false;
};
std::optional<EnvEngine> env_engine(const char* py_var, const char* script_var,
                                    const fs::path& dev_script);

// An engine program of our own named `file`: a test's choice when
// `test_choice` is set (a regular file, else none), else beside the running
// program, else `built` (the build's copy; empty when there is none).
std::optional<fs::path> own_engine_program(
    std::string_view file, const fs::path& built,
    const std::optional<std::optional<fs::path>>& test_choice = std::nullopt);

// How an engine that answers in lines starts: `program`, then `leading`,
// then `args`; Python's texts in UTF-8, its output piped, its errors to the
// null device, in the program's own folder.
platform::SpawnOptions engine_line_options(const fs::path& program,
                                           const std::vector<std::string>& leading,
                                           const std::vector<std::string>& args,
                                           bool below_normal_priority);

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
