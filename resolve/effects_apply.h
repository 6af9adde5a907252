#pragma once
// Applying an effect, title, generator or user preset to the clip under
// Resolve's playhead. The program only prepares files in the bridge folder
// (apply_src/<id>.setting, effect_comps/<id>.comp, command.txt); the Lua
// bridge inside Resolve does the work and answers in result.txt and
// last_applied.txt. Request files are written whole (temporary name and
// rename), so the bridge never reads half a command.
//
// Called from the synchronous command handlers; no lock is taken: a newer
// command simply replaces an older one the bridge has not read yet.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace cv::resolve {

namespace fs = std::filesystem;

// The four fields of a user preset that applying needs.
struct EffectPreset {
    std::string id;
    std::string name;
    std::string preset_type;
    std::string code;
};

// Where effect code and presets come from (the effects library fills these
// at start-up). Defaults: no code, no presets.
struct EffectSources {
    // The `.setting` text of one effect from the effect code store; empty
    // when the store has none.
    std::function<std::string(const fs::path& app_data, const std::string& effect_id)> effect_code;
    // The user's presets in file order.
    std::function<std::vector<EffectPreset>()> presets;
};
void set_effect_sources(EffectSources sources);

// Unix milliseconds for request ids; none when the clock reads before 1970.
// Tests replace it; an empty function restores the system clock.
using UnixMillisClock = std::function<std::optional<uint64_t>()>;
void set_request_clock(UnixMillisClock clock);
std::optional<uint64_t> request_clock_now();

struct ApplyArgs {
    std::string effect_id;
    std::string effect_type;
    std::optional<std::string> effect_name;
};

// `bridge` is bridge_dir()'s answer, checked only after the id; `app_data`
// the app data folder. Answers the confirmation text or the error text.
Result<std::string> davinci_apply(const ApplyArgs& args, const Result<fs::path>& bridge,
                                  const std::optional<fs::path>& app_data);
Result<std::string> davinci_apply_preset(const std::string& preset_id,
                                         const Result<fs::path>& bridge);
// The page's apply commands: the command above sent, then the bridge's
// answer to it in result.txt awaited (one apply at a time, a later one waits
// for the earlier). Answers a confirmation once Resolve took it, else a
// code: "resolve_closed", "bridge_offline" (Resolve runs, the bridge does not
// answer), "no_project", "no_timeline", "no_clip", "apply_failed" (the
// bridge's own reason goes to the log) or "apply_timeout" (no answer within
// apply_wait_limit); errors of the sending step come as they are.
Result<std::string> davinci_apply_and_wait(const ApplyArgs& args, const Result<fs::path>& bridge,
                                           const std::optional<fs::path>& app_data);
Result<std::string> davinci_apply_preset_and_wait(const std::string& preset_id,
                                                  const Result<fs::path>& bridge);
// How long an apply waits for the bridge's answer (a first apply after
// Resolve starts waits for Fusion's cold start). Tests shorten it.
std::chrono::milliseconds apply_wait_limit();
void set_apply_wait_limit_for_tests(std::optional<std::chrono::milliseconds> limit);

// The node name of the last successful apply, trimmed; none while the bridge
// has not written one.
std::optional<std::string> davinci_last_applied(const Result<fs::path>& bridge);

// The effect command (and its composition) for `id` whose code lies at
// `setting_path` in the bridge folder.
Result<std::string> make_effect_comp(const fs::path& bridge, const std::string& id,
                                     const fs::path& setting_path);
// mode: "title" or "generator".
Result<std::string> write_title_command(const fs::path& bridge, const std::string& id,
                                        const fs::path& setting_path, const std::string& mode,
                                        const std::string& name);

// The bridge folder for the effect and console commands: bridge_dir() of
// the Resolve folders unless a test has set another source.
Result<fs::path> effects_bridge_dir();
void set_bridge_dir_source(std::function<Result<fs::path>()> source);

// Creates the folder with its parents; the system's error text on failure.
Status ensure_folder(const fs::path& folder);

}  // namespace cv::resolve
