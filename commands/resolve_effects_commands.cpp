// Commands of effect application, the clip console, the render watch and
// the notifications. Argument keys are decoded in the order listed; the
// first missing or mistyped key is the answer.
#include <string>
#include <vector>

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

#define CV_TRY(var, expr)                       \
    auto var##_r = (expr);                      \
    if (!var##_r) return fail(var##_r.error()); \
    auto var = std::move(*var##_r)

Json text_or_null(const std::optional<std::string>& v) {
    return v ? Json(*v) : Json(nullptr);
}

Reply watch_set(const Call& c, std::atomic<bool>& flag) {
    CV_TRY(on, arg<bool>(c, "on"));
    flag.exchange(on);
    resolve::set_render_watch();
    return resolve::render_watch_status();
}

}  // namespace

std::vector<Row> resolve_effects_commands() {
    return {
        {"davinci_apply", Kind::sync,
         [](const Call& c) -> Reply {
             CV_TRY(id, arg<std::string>(c, "effectId"));
             CV_TRY(category, arg<std::string>(c, "category"));
             CV_TRY(type, arg<std::string>(c, "effectType"));
             CV_TRY(name, opt_arg<std::string>(c, "effectName"));
             (void)category;
             auto r =
                 resolve::davinci_apply({id, type, name}, effects_bridge_dir(), app_data_dir());
             if (!r) return fail(r.error());
             return Json(*r);
         }},
        {"davinci_apply_preset", Kind::sync,
         [](const Call& c) -> Reply {
             CV_TRY(id, arg<std::string>(c, "presetId"));
             auto r = resolve::davinci_apply_preset(id, effects_bridge_dir());
             if (!r) return fail(r.error());
             return Json(*r);
         }},
        {"davinci_set_params", Kind::sync,
         [](const Call& c) -> Reply {
             CV_TRY(node, arg<std::string>(c, "node"));
             CV_TRY(params, arg<std::vector<resolve::ParamSet>>(c, "params"));
             CV_TRY(track, opt_arg<int64_t>(c, "track"));
             if (auto r = resolve::davinci_set_params(effects_bridge_dir(), node, params, track);
                 !r)
                 return fail(r.error());
             return Json(nullptr);
         }},
        {"davinci_delete_effect", Kind::sync,
         [](const Call& c) -> Reply {
             CV_TRY(node, arg<std::string>(c, "node"));
             CV_TRY(whole, opt_arg<bool>(c, "wholeClip"));
             CV_TRY(track, opt_arg<int64_t>(c, "track"));
             if (auto r = resolve::davinci_delete_effect(effects_bridge_dir(), node,
                                                         whole.value_or(false), track);
                 !r)
                 return fail(r.error());
             return Json(nullptr);
         }},
        {"davinci_reorder_effects", Kind::sync,
         [](const Call& c) -> Reply {
             CV_TRY(nodes, arg<std::vector<std::string>>(c, "nodes"));
             CV_TRY(track, opt_arg<int64_t>(c, "track"));
             if (auto r = resolve::davinci_reorder_effects(effects_bridge_dir(), nodes, track); !r)
                 return fail(r.error());
             return Json(nullptr);
         }},
        {"davinci_write_controls_map", Kind::sync,
         [](const Call& c) -> Reply {
             CV_TRY(content, arg<std::string>(c, "content"));
             if (auto r = resolve::davinci_write_controls_map(effects_bridge_dir(), content); !r)
                 return fail(r.error());
             return Json(nullptr);
         }},
        {"davinci_list_request", Kind::sync,
         [](const Call&) -> Reply {
             auto r = resolve::davinci_list_request(effects_bridge_dir());
             if (!r) return fail(r.error());
             return Json(*r);
         }},
        {"davinci_list_result", Kind::sync,
         [](const Call& c) -> Reply {
             CV_TRY(seq, arg<std::string>(c, "seq"));
             return text_or_null(resolve::davinci_list_result(effects_bridge_dir(), seq));
         }},
        {"davinci_last_applied", Kind::sync,
         [](const Call&) -> Reply {
             return text_or_null(resolve::davinci_last_applied(effects_bridge_dir()));
         }},
        {"resolve_bridge", Kind::async,
         [](const Call& c) -> Reply {
             CV_TRY(path, arg<std::string>(c, "path"));
             CV_TRY(body, opt_arg<Json>(c, "body"));
             return resolve::resolve_bridge(app_data_dir(), path, body);
         }},
        {"render_watch_state", Kind::sync,
         [](const Call&) -> Reply { return resolve::render_watch_status(); }},
        {"render_watch_set", Kind::sync,
         [](const Call& c) -> Reply { return watch_set(c, resolve::render_watch_on()); }},
        {"status_watch_set", Kind::sync,
         [](const Call& c) -> Reply { return watch_set(c, resolve::status_watch_on()); }},
        {"notify_show", Kind::sync,
         [](const Call& c) -> Reply {
             CV_TRY(title, arg<std::string>(c, "title"));
             CV_TRY(body, arg<std::string>(c, "body"));
             CV_TRY(sub, opt_arg<std::string>(c, "sub"));
             CV_TRY(folder, opt_arg<std::string>(c, "folder"));
             CV_TRY(popup, arg<bool>(c, "popup"));
             CV_TRY(sound, opt_arg<std::string>(c, "sound"));
             CV_TRY(btn, opt_arg<std::string>(c, "btn"));
             resolve::notify_show({title, body, sub, folder, popup, sound, btn});
             return Json(nullptr);
         }},
        {"notify_tg", Kind::async,
         [](const Call& c) -> Reply {
             CV_TRY(a, arg<std::string>(c, "a"));
             CV_TRY(data, opt_arg<Json>(c, "data"));
             CV_TRY(lang, opt_arg<std::string>(c, "lang"));
             return resolve::notify_tg({a, data, lang});
         }},
        {"sys_idle_secs", Kind::sync,
         [](const Call&) -> Reply { return Json(resolve::sys_idle_secs()); }},
    };
}

}  // namespace cv::cmd
