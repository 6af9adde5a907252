// Commands of the colour tools. The async rows block on Resolve snippets and
// engine runs, so they run on the blocking pool.
#include "color/color.h"
#include "commands/args.h"
#include "commands/groups.h"

namespace cv::cmd {

namespace {

struct ApplyArgs {
    Json grab, params;
};
auto json_record(ApplyArgs*) {
    using namespace json;
    return record<ApplyArgs>("ApplyArgs", field("grab", &ApplyArgs::grab, required),
                             field("params", &ApplyArgs::params, required));
}

struct LutSaveArgs {
    Json params;
    NameText name;
    PathText dir;  // the folder the user chose; empty: the usual one
};
auto json_record(LutSaveArgs*) {
    using namespace json;
    return record<LutSaveArgs>("LutSaveArgs", field("params", &LutSaveArgs::params, required),
                               field("name", &LutSaveArgs::name, required),
                               field("dir", &LutSaveArgs::dir));
}

struct AdjAddArgs {
    Json n;
    NameText name;
};
auto json_record(AdjAddArgs*) {
    using namespace json;
    return record<AdjAddArgs>("AdjAddArgs", field("n", &AdjAddArgs::n, required),
                              field("name", &AdjAddArgs::name, required));
}

struct FxInstallArgs {
    MessageText text;
    NameText name;
};
auto json_record(FxInstallArgs*) {
    using namespace json;
    return record<FxInstallArgs>("FxInstallArgs", field("text", &FxInstallArgs::text, required),
                                 field("name", &FxInstallArgs::name, required));
}

}  // namespace

std::vector<Row> color_commands() {
    using namespace color;
    return {
        row("color_state", Kind::sync, [] { return color_state(); }),
        row<FxInstallArgs>("color_fx_install", Kind::async,
                           [](const FxInstallArgs& a) { return color_fx_install(a.text, a.name); }),
        row("color_grab", Kind::async, [] { return color_grab(); }),
        row<AnalyzeArgs>("color_analyze", Kind::async,
                         [](const AnalyzeArgs& a) -> Result<Json> {
                             if (auto ok = check_analysis_source(a.path); !ok)
                                 return fail(ok.error());
                             return color_analyze_task(a);
                         }),
        row<ApplyArgs>("color_apply", Kind::async,
                       [](const ApplyArgs& a) { return apply_color_fix(a.grab, a.params); }),
        row("color_undo", Kind::async, [] { return color_undo(); }),
        row<LutSaveArgs>(
            "color_lut_save", Kind::async,
            [](const LutSaveArgs& a) { return color_lut_save(a.params, a.name, a.dir); }),
        row("color_lut_dir", Kind::async, [] { return color_lut_default_dir(); }),
        row<AdjAddArgs>("color_adj_add", Kind::async,
                        [](const AdjAddArgs& a) { return color_adj_add(a.n, a.name); }),
    };
}

}  // namespace cv::cmd
