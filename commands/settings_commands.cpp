// The settings commands: small synchronous getters and setters over the
// config store, plus the zoom, tray language and log-out.
#include "commands/args.h"
#include "commands/groups.h"
#include "core/settings.h"

namespace cv::cmd {

namespace {

struct UiFlagSet {
    NameText key;
    bool value = false;
};
inline auto json_record(UiFlagSet*) {
    using namespace json;
    return record<UiFlagSet>("UiFlagSet", field("key", &UiFlagSet::key, required),
                             field("value", &UiFlagSet::value, required));
}

}  // namespace

std::vector<Row> settings_commands() {
    constexpr Kind sync = Kind::sync;
    return {
        row<KeyArgs>("get_ui_flag", sync, [](const KeyArgs& a) { return get_ui_flag(a.value); }),
        row<UiFlagSet>("set_ui_flag", sync,
                       [](const UiFlagSet& a) { return set_ui_flag(a.key, a.value); }),
        row("get_ui_zoom", sync, [] { return get_ui_zoom(); }),
        row<One<"zoom", double>>("set_ui_zoom", sync,
                                 [](const auto& a) { return set_ui_zoom(a.value); }),
        row("get_ai_enabled", sync, [] { return get_ai_enabled(); }),
        row<EnabledArgs>("set_ai_enabled", sync,
                         [](const EnabledArgs& a) { return set_ai_enabled(a.value); }),
        row("get_onboarding_done", sync, [] { return get_onboarding_done(); }),
        row<One<"done", bool>>("set_onboarding_done", sync,
                               [](const auto& a) { return set_onboarding_done(a.value); }),
        row("get_delay", sync, [] { return get_delay(); }),
        row<One<"value", float>>("set_delay", sync,
                                 [](const auto& a) { return set_delay(a.value); }),
        row("get_export_path", sync, [] { return get_export_path(); }),
        row<PathArgs>("set_export_path", Kind::async,
                      [](const PathArgs& a) { return set_export_path(a.value); }),
        row<PathArgs>("add_split_path", sync,
                      [](const PathArgs& a) { return add_split_path(a.value); }),
        row("get_split_paths", sync, [] { return get_split_paths(); }),
        row("get_resolve_templates_path_config", sync,
            [] { return get_resolve_templates_path_config(); }),
        row<PathArgs>("set_resolve_templates_path", sync,
                      [](const PathArgs& a) { return set_resolve_templates_path(a.value); }),
        row<LangArgs>("set_tray_lang", sync, [](const LangArgs& a) { set_tray_lang(a.value); }),
        row("logout", sync, [] { logout(); }),
    };
}

}  // namespace cv::cmd
