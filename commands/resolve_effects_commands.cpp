// Commands of effect application, the clip console, the render watch and
// the notifications. Argument keys are decoded in the order their records
// list them; the first missing or mistyped key is the answer.
#include <string>
#include <vector>

#include "commands/args.h"
#include "commands/groups.h"
#include "core/folders.h"
#include "resolve/console.h"
#include "resolve/effects_apply.h"
#include "resolve/notify.h"
#include "resolve/notify_tg.h"
#include "resolve/plugin_bridge.h"
#include "resolve/render_watch.h"

namespace cv::cmd {

namespace {

using resolve::effects_bridge_dir;
using ControlsMapText = BoundedText<resolve::kMaxChannelBytes>;

// `category` is sent by the page and read, but the effect id decides.
struct ApplyCommandArgs {
    NameText effect_id;
    NameText category;
    NameText effect_type;
    std::optional<NameText> effect_name;
};
auto json_record(ApplyCommandArgs*) {
    using namespace json;
    using A = ApplyCommandArgs;
    return record<A>("ApplyCommandArgs", field("effectId", &A::effect_id, required),
                     field("category", &A::category, required),
                     field("effectType", &A::effect_type, required),
                     field("effectName", &A::effect_name));
}

// What goes to the bridge's channel files has the bounds of the names and
// lists it carries; each file as a whole has the bridge's own bound.
struct SetParamsArgs {
    NameText node;
    std::vector<resolve::ParamSet> params;
    std::optional<int64_t> track;
};
auto json_record(SetParamsArgs*) {
    using namespace json;
    using A = SetParamsArgs;
    return record<A>("SetParamsArgs", field("node", &A::node, required),
                     field("params", &A::params, required), field("track", &A::track));
}

struct DeleteEffectArgs {
    NameText node;
    std::optional<bool> whole_clip;
    std::optional<int64_t> track;
};
auto json_record(DeleteEffectArgs*) {
    using namespace json;
    using A = DeleteEffectArgs;
    return record<A>("DeleteEffectArgs", field("node", &A::node, required),
                     field("wholeClip", &A::whole_clip), field("track", &A::track));
}

struct ReorderArgs {
    NameList nodes;
    std::optional<int64_t> track;
};
auto json_record(ReorderArgs*) {
    using namespace json;
    return record<ReorderArgs>("ReorderArgs", field("nodes", &ReorderArgs::nodes, required),
                               field("track", &ReorderArgs::track));
}

struct PluginBridgeArgs {
    NameText path;
    std::optional<Json> body;
};
auto json_record(PluginBridgeArgs*) {
    using namespace json;
    return record<PluginBridgeArgs>("PluginBridgeArgs",
                                    field("path", &PluginBridgeArgs::path, required),
                                    field("body", &PluginBridgeArgs::body));
}

// A watch switch: sets its flag, makes sure the watch runs, answers the status.
Row watch_row(std::string name, std::atomic<bool>& (*flag)()) {
    return row<OnArgs>(std::move(name), Kind::sync, [flag](const OnArgs& a) {
        flag().exchange(a.value);
        resolve::set_render_watch();
        return resolve::render_watch_status();
    });
}

}  // namespace

std::vector<Row> resolve_effects_commands() {
    constexpr Kind sync = Kind::sync;
    return {
        // They wait for the bridge's answer: off the command thread.
        row<ApplyCommandArgs>("davinci_apply", Kind::async,
                              [](const ApplyCommandArgs& a) {
                                  return resolve::davinci_apply_and_wait(
                                      {a.effect_id, a.effect_type, a.effect_name},
                                      effects_bridge_dir(), app_data_dir());
                              }),
        row<One<"presetId", NameText>>("davinci_apply_preset", Kind::async,
                                       [](const auto& a) {
                                           return resolve::davinci_apply_preset_and_wait(
                                               a.value, effects_bridge_dir());
                                       }),
        row<SetParamsArgs>("davinci_set_params", sync,
                           [](const SetParamsArgs& a) {
                               return resolve::davinci_set_params(effects_bridge_dir(), a.node,
                                                                  a.params, a.track);
                           }),
        row<DeleteEffectArgs>("davinci_delete_effect", sync,
                              [](const DeleteEffectArgs& a) {
                                  return resolve::davinci_delete_effect(
                                      effects_bridge_dir(), a.node, a.whole_clip.value_or(false),
                                      a.track);
                              }),
        row<ReorderArgs>("davinci_reorder_effects", sync,
                         [](const ReorderArgs& a) {
                             return resolve::davinci_reorder_effects(effects_bridge_dir(), a.nodes,
                                                                     a.track);
                         }),
        row<One<"content", ControlsMapText>>("davinci_write_controls_map", sync,
                                             [](const auto& a) {
                                                 return resolve::davinci_write_controls_map(
                                                     effects_bridge_dir(), a.value);
                                             }),
        row("davinci_list_request", sync,
            [] { return resolve::davinci_list_request(effects_bridge_dir()); }),
        row<One<"seq", NameText>>("davinci_list_result", sync,
                                  [](const auto& a) {
                                      return resolve::davinci_list_result(effects_bridge_dir(),
                                                                          a.value);
                                  }),
        row("davinci_last_applied", sync,
            [] { return resolve::davinci_last_applied(effects_bridge_dir()); }),
        row<PluginBridgeArgs>(
            "resolve_bridge", Kind::async,
            [](const PluginBridgeArgs& a) { return resolve::resolve_bridge(a.path, a.body); }),
        row("render_watch_state", sync, &resolve::render_watch_status),
        watch_row("render_watch_set", &resolve::render_watch_on),
        watch_row("status_watch_set", &resolve::status_watch_on),
        row<resolve::NotifyShowArgs>("notify_show", Kind::async, &resolve::notify_show),
        row<resolve::TelegramCall>("notify_tg", Kind::async, &resolve::notify_tg),
        row("sys_idle_secs", sync, &resolve::sys_idle_secs),
    };
}

}  // namespace cv::cmd
