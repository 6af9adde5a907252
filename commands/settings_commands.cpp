// The settings commands: small synchronous getters and setters over the
// config store, plus the zoom, tray language and log-out.
#include <cmath>

#include "commands/groups.h"
#include "core/settings.h"

namespace cv::cmd {

namespace {

// Numbers that are not finite travel as null.
Json number_reply(double v) {
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}
Json number_reply(float v) {
    return std::isfinite(v) ? json::to_json(v) : Json(nullptr);
}

Row sync(std::string name, Handler run) {
    return Row{std::move(name), Kind::sync, std::move(run)};
}

}  // namespace

std::vector<Row> settings_commands() {
    return {
        sync("get_ui_flag",
             [](const Call& c) -> Reply {
                 auto key = arg<std::string>(c, "key");
                 if (!key) return fail(key.error());
                 return Json(get_ui_flag(*key));
             }),
        sync("set_ui_flag",
             [](const Call& c) -> Reply {
                 auto key = arg<std::string>(c, "key");
                 if (!key) return fail(key.error());
                 auto value = arg<bool>(c, "value");
                 if (!value) return fail(value.error());
                 set_ui_flag(*key, *value);
                 return Json(nullptr);
             }),
        sync("get_ui_zoom", [](const Call&) -> Reply { return number_reply(get_ui_zoom()); }),
        sync("set_ui_zoom",
             [](const Call& c) -> Reply {
                 auto zoom = arg<double>(c, "zoom");
                 if (!zoom) return fail(zoom.error());
                 return number_reply(set_ui_zoom(*zoom));
             }),
        sync("get_ai_enabled", [](const Call&) -> Reply { return Json(get_ai_enabled()); }),
        sync("set_ai_enabled",
             [](const Call& c) -> Reply {
                 auto enabled = arg<bool>(c, "enabled");
                 if (!enabled) return fail(enabled.error());
                 set_ai_enabled(*enabled);
                 return Json(nullptr);
             }),
        sync("get_onboarding_done",
             [](const Call&) -> Reply { return Json(get_onboarding_done()); }),
        sync("set_onboarding_done",
             [](const Call& c) -> Reply {
                 auto done = arg<bool>(c, "done");
                 if (!done) return fail(done.error());
                 set_onboarding_done(*done);
                 return Json(nullptr);
             }),
        sync("get_delay", [](const Call&) -> Reply { return number_reply(get_delay()); }),
        sync("set_delay",
             [](const Call& c) -> Reply {
                 auto value = arg<float>(c, "value");
                 if (!value) return fail(value.error());
                 set_delay(*value);
                 return Json(nullptr);
             }),
        sync("get_export_path", [](const Call&) -> Reply { return Json(get_export_path()); }),
        sync("set_export_path",
             [](const Call& c) -> Reply {
                 auto path = arg<std::string>(c, "path");
                 if (!path) return fail(path.error());
                 set_export_path(*path);
                 return Json(nullptr);
             }),
        sync("add_split_path",
             [](const Call& c) -> Reply {
                 auto path = arg<std::string>(c, "path");
                 if (!path) return fail(path.error());
                 add_split_path(*path);
                 return Json(nullptr);
             }),
        sync("get_split_paths",
             [](const Call&) -> Reply { return json::to_json(get_split_paths()); }),
        sync("get_resolve_templates_path_config",
             [](const Call&) -> Reply { return Json(get_resolve_templates_path_config()); }),
        sync("set_resolve_templates_path",
             [](const Call& c) -> Reply {
                 auto path = arg<std::string>(c, "path");
                 if (!path) return fail(path.error());
                 set_resolve_templates_path(*path);
                 return Json(nullptr);
             }),
        sync("set_tray_lang",
             [](const Call& c) -> Reply {
                 auto lang = arg<std::string>(c, "lang");
                 if (!lang) return fail(lang.error());
                 set_tray_lang(*lang);
                 return Json(nullptr);
             }),
        sync("logout",
             [](const Call&) -> Reply {
                 logout();
                 return Json(nullptr);
             }),
    };
}

}  // namespace cv::cmd
