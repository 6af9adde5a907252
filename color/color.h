#pragma once
// The colour tools' operations behind the color_* commands. Everything but
// color_state, color_fx_install and the analysis pre-check blocks (Resolve
// snippets, engine runs): call it from the blocking pool. Failures are short
// lower-case codes the colour screen has texts for.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bounded.h"
#include "core/json.h"
#include "core/result.h"

namespace cv::color {

// {engine, davinci, applied}: local state only, never reaches Resolve.
Json color_state();

// The clip under the playhead and a still of its frame:
// {path, info, canApply, why, undone}.
Result<Json> color_grab();

struct AnalyzeArgs {
    PathText path;
    std::optional<std::vector<double>> pick_neutral, pick_skin;
    std::optional<std::vector<uint32_t>> drop_neutral;
};
inline auto json_record(AnalyzeArgs*) {
    using namespace json;
    using A = AnalyzeArgs;
    return record<A>("AnalyzeArgs", field("path", &A::path, required),
                     field("pickNeutral", &A::pick_neutral), field("pickSkin", &A::pick_skin),
                     field("dropNeutral", &A::drop_neutral));
}
// "read" unless the path is a picture file the engine takes (no engine run).
Status check_analysis_source(const std::string& path);
// The engine's analysis with `srcPath`.
Result<Json> color_analyze_task(const AnalyzeArgs& args);

// The grade on the grabbed clip's last node (CDL or LUT), checked against a
// second still and taken back on a mismatch: {mode, diff}.
Result<Json> apply_color_fix(const Json& grab, const Json& params);
// Two flags of the mode choice.
struct ModeChoice {
    bool cdl = true;
    bool force = false;
};
ModeChoice choose_color_mode(const Json& info);
// "1.050000 0.980000 1.000000" from the three numbers of v[key].
std::optional<std::string> cdl_triplet(const Json& v, const char* key);

// Takes the journal's grade off its clip: {ok: true, clip}; "nothing".
Result<Json> color_undo();

// The grade as a .cube: into `dir` when given (an existing folder, else
// "no_dir"), else Resolve's LUT folder, else Pictures: {path, davinci}.
Result<Json> color_lut_save(const Json& params, const std::string& name,
                            const std::string& dir = {});
// The folder a LUT goes to unless the user picks one: {path, davinci}.
Json color_lut_default_dir();
// The file name a LUT of `name` gets ("Corvanta.cube" when nothing is left).
std::string lut_file_name(const std::string& name);

// An adjustment clip with the colour comp at the end of the timeline:
// {name (as Resolve named it; `name` only goes to the log), track, start};
// "bad" when `n` lacks its numbers.
Result<Json> color_adj_add(const Json& n, const std::string& name);

// The colour macro as a .setting in Templates/Edit/Effects/Corvanta Color:
// {path, dir, name}; "bad", "nodir", "denied".
Result<Json> color_fx_install(const std::string& text, const std::string& name);

// One clean-up pass of the work folder: above 512 MiB the oldest entries go
// until 384 MiB remain. Links are removed, never followed.
void color_work_trim();
void color_work_trim_thread();

}  // namespace cv::color
