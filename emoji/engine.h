#pragma once
// The emoji and animation engines: where they are found, the line protocol
// they speak on standard output ("P <fraction>", "OK <text>", "ERR <text>";
// the last OK or ERR wins) and one emoji run. Runs block the calling thread
// (the blocking pool).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::emoji {

namespace fs = std::filesystem;

struct EngineCommand {
    fs::path program;
    std::vector<std::string> args;  // ahead of the run's own arguments
    // The program's own engine: `script` is written to args[0] (when its
    // bytes differ) before each start.
    std::string_view script;
};

// One row of the locator: the variables of a developer's interpreter and
// script, the helper's engine folder and the script's name.
struct EngineFeature {
    const char* py_var;
    const char* script_var;
    const char* folder;
    const char* script;
    std::string_view (*carried)();  // the script the program carries
    const char* dev_script;         // the source tree's copy
};
const EngineFeature& emoji_feature();
const EngineFeature& anim_feature();

// In order: the interpreter variable (with the script variable, else the
// source tree's script; nothing else is tried when either is missing), the
// helper program with _internal/<folder>/<script>, then the program's own
// engine: Debian's python3 with the carried script under
// <data root>/emoji/engine. A pure look-up.
std::optional<EngineCommand> locate_python_helper(const EngineFeature& feature);
std::optional<EngineCommand> locate_emoji_engine();

// Writes a carried script into place; false when it cannot.
bool prepare_engine(const EngineCommand& command);

// <data root>/emoji/<sub>, created; none without a data root or when it
// cannot be made.
std::optional<fs::path> emoji_work_dir(std::string_view sub);

// One parsed output line.
struct EngineLine {
    enum Kind { other, progress, ok, err } kind = other;
    Json p;            // progress: the number, or null when not finite
    std::string rest;  // err: the text after "ERR "
};
EngineLine parse_engine_line(std::string_view line);

// Splits a byte stream into lines: a line ends at LF, one CR before it is
// dropped, a line that is not UTF-8 is skipped; finish() hands on a last
// line without LF.
class LineSplitter {
  public:
    template <class F>
    void feed(std::string_view bytes, F&& on_line) {
        pending_.append(bytes);
        size_t start = 0;
        for (size_t lf; (lf = pending_.find('\n', start)) != std::string::npos; start = lf + 1)
            deliver(std::string_view(pending_).substr(start, lf - start), on_line);
        pending_.erase(0, start);
    }
    template <class F>
    void finish(F&& on_line) {
        if (!pending_.empty()) deliver(pending_, on_line);
        pending_.clear();
    }

  private:
    template <class F>
    static void deliver(std::string_view line, F& on_line);
    std::string pending_;
};

struct EmojiRun {
    fs::path source, output;
    std::string id, kind;
    uint32_t size = 0, sec = 0;
};

// The engine's command line after the command's own arguments.
std::vector<std::string> emoji_run_arguments(const EmojiRun& run);

// Runs the engine to its end, relaying "emoji-progress" {id, p}. Success
// needs an "OK " line and a non-empty output; otherwise "no_engine" or
// "render". A run past its time limit is killed and answers "render".
Status run_emoji_engine(const EngineCommand& command, const EmojiRun& run);

// {engine, dir}.
Json emoji_state();

// The bound on one emoji run (default 10 minutes); tests shorten it.
void set_emoji_run_limit_for_tests(std::chrono::milliseconds limit);
// The interpreter of the program's own engines (default /usr/bin/python3);
// an empty path switches them off.
void set_builtin_python_for_tests(fs::path python);

bool is_valid_utf8_line(std::string_view line);

// A mutex per key within a space (items, output variants), alive while held.
std::shared_ptr<std::mutex> keyed_lock(std::string_view space, const std::string& key);

template <class F>
void LineSplitter::deliver(std::string_view line, F& on_line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (is_valid_utf8_line(line)) on_line(line);
}

}  // namespace cv::emoji
