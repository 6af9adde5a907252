#pragma once
// The subtitle engine runner: finds the engine, runs one step of a job as a
// child process (nice 10, standard input empty, standard error appended to
// subs.log in the data root), turns its output lines into "subs-progress"
// events, registers the child so a cancel can kill it, and answers the
// step's DONE text or a JobError.
//
// The engine is, in this order: a developer's interpreter and script
// ($CV_SUBS_PY and $CV_SUBS_SCRIPT, both set), the helper program's
// subtitle script (helper/lbhelper/lbhelper with
// _internal/subs/studio_subs.py), or the program's own engine
// (corvanta_subs_engine beside the program), which speaks the same lines.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "subs/queue.h"

namespace cv::subs {

namespace fs = std::filesystem;

struct SubsEngineCommand {
    fs::path program;
    std::vector<std::string> args;  // put before the caller's arguments
    std::optional<fs::path> cwd;
};

std::optional<SubsEngineCommand> locate_subs_engine();

// The program's own engine file, wherever it is looked for first (beside
// the running program, then in the build folder); tests point it elsewhere
// or, with an empty path, leave it out.
void set_own_engine_for_tests(std::optional<fs::path> path);

// One output line of the engine, trimmed.
struct EngineLine {
    enum class Kind { none, progress, info, done, err } kind = Kind::none;
    std::string stage;  // progress
    double pct = 0;     // progress, clamped to 0..1
    std::string text;   // info text, done result, err text
    std::string code;   // err
};
EngineLine parse_engine_line(std::string_view raw);

// One engine step: `args` start with "subs" and the step word. `infos`
// receives every INFO text in order. Blocks until the child has ended.
JobResult<std::string> run_subs_engine(const std::string& id, const std::vector<std::string>& args,
                                       std::vector<std::string>& infos,
                                       JobKind kind = JobKind::subs);

}  // namespace cv::subs
