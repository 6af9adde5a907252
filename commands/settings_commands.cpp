// The settings commands: small synchronous getters and setters over the
// config store, plus the zoom, tray language and log-out.
#include "commands/args.h"
#include "commands/groups.h"
#include "core/settings.h"

namespace cv::cmd {

namespace {

struct UiFlagKey {
    std::string key;
};
inline auto json_record(UiFlagKey*) {
    using namespace json;
    return record<UiFlagKey>("UiFlagKey", field("key", &UiFlagKey::key, required));
}

struct UiFlagSet {
    std::string key;
    bool value = false;
};
inline auto json_record(UiFlagSet*) {
    using namespace json;
    return record<UiFlagSet>("UiFlagSet", field("key", &UiFlagSet::key, required),
                             field("value", &UiFlagSet::value, required));
}

struct ZoomArgs {
    double zoom = 0;
};
inline auto json_record(ZoomArgs*) {
    using namespace json;
    return record<ZoomArgs>("ZoomArgs", field("zoom", &ZoomArgs::zoom, required));
}

struct DoneArgs {
    bool done = false;
};
inline auto json_record(DoneArgs*) {
    using namespace json;
    return record<DoneArgs>("DoneArgs", field("done", &DoneArgs::done, required));
}

struct DelayArgs {
    float value = 0;
};
inline auto json_record(DelayArgs*) {
    using namespace json;
    return record<DelayArgs>("DelayArgs", field("value", &DelayArgs::value, required));
}

struct LangArgs {
    std::string lang;
};
inline auto json_record(LangArgs*) {
    using namespace json;
    return record<LangArgs>("LangArgs", field("lang", &LangArgs::lang, required));
}

}  // namespace

std::vector<Row> settings_commands() {
    constexpr Kind sync = Kind::sync;
    return {
        row<UiFlagKey>("get_ui_flag", sync, [](const UiFlagKey& a) { return get_ui_flag(a.key); }),
        row<UiFlagSet>("set_ui_flag", sync,
                       [](const UiFlagSet& a) { set_ui_flag(a.key, a.value); }),
        row("get_ui_zoom", sync, [] { return get_ui_zoom(); }),
        row<ZoomArgs>("set_ui_zoom", sync, [](const ZoomArgs& a) { return set_ui_zoom(a.zoom); }),
        row("get_ai_enabled", sync, [] { return get_ai_enabled(); }),
        row<EnabledArgs>("set_ai_enabled", sync,
                         [](const EnabledArgs& a) { set_ai_enabled(a.enabled); }),
        row("get_onboarding_done", sync, [] { return get_onboarding_done(); }),
        row<DoneArgs>("set_onboarding_done", sync,
                      [](const DoneArgs& a) { set_onboarding_done(a.done); }),
        row("get_delay", sync, [] { return get_delay(); }),
        row<DelayArgs>("set_delay", sync, [](const DelayArgs& a) { set_delay(a.value); }),
        row("get_export_path", sync, [] { return get_export_path(); }),
        row<PathArgs>("set_export_path", sync, [](const PathArgs& a) { set_export_path(a.path); }),
        row<PathArgs>("add_split_path", sync, [](const PathArgs& a) { add_split_path(a.path); }),
        row("get_split_paths", sync, [] { return get_split_paths(); }),
        row("get_resolve_templates_path_config", sync,
            [] { return get_resolve_templates_path_config(); }),
        row<PathArgs>("set_resolve_templates_path", sync,
                      [](const PathArgs& a) { set_resolve_templates_path(a.path); }),
        row<LangArgs>("set_tray_lang", sync, [](const LangArgs& a) { set_tray_lang(a.lang); }),
        row("logout", sync, [] { logout(); }),
    };
}

}  // namespace cv::cmd
