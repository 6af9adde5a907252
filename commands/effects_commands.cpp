// Commands of the effects and presets screens: the catalogue, effect code,
// switched-off effects, the user's presets and their folders, the cloud
// sync of presets and taking the program's templates out of Resolve.
#include <optional>

#include "commands/args.h"
#include "commands/groups.h"
#include "commands/in_turn.h"
#include "core/folders.h"
#include "effects/catalog.h"
#include "effects/plugins.h"
#include "effects/presets.h"
#include "effects/templates.h"
#include "effects/vault.h"

namespace cv::cmd {

namespace {

using AiArgs = One<"aiEnabled", bool>;
using EffectIdArgs = One<"effectId", NameText>;
// A preset's own texts: its description and its Fusion code.
using DescriptionText = BoundedText<64 * 1024>;
using PresetCode = BoundedText<8 * 1024 * 1024>;

struct EffectEnabledArgs {
    NameText effect_id;
    bool enabled = false;
};
auto json_record(EffectEnabledArgs*) {
    using namespace json;
    using A = EffectEnabledArgs;
    return record<A>("EffectEnabledArgs", field("effectId", &A::effect_id, required),
                     field("enabled", &A::enabled, required));
}

struct SavePresetArgs {
    NameText name;
    DescriptionText description;
    NameText folder, preset_type;
    PresetCode code;
};
auto json_record(SavePresetArgs*) {
    using namespace json;
    using A = SavePresetArgs;
    return record<A>(
        "SavePresetArgs", field("name", &A::name, required),
        field("description", &A::description, required), field("folder", &A::folder, required),
        field("presetType", &A::preset_type, required), field("code", &A::code, required));
}

struct RenamePresetArgs {
    NameText id, new_name;
    DescriptionText new_description;
    NameText new_folder;
};
auto json_record(RenamePresetArgs*) {
    using namespace json;
    using A = RenamePresetArgs;
    return record<A>("RenamePresetArgs", field("id", &A::id, required),
                     field("newName", &A::new_name, required),
                     field("newDescription", &A::new_description, required),
                     field("newFolder", &A::new_folder, required));
}

struct UpdatePresetArgs {
    NameText id, new_name;
    DescriptionText new_description;
    NameText new_folder;
    PresetCode new_code;
    NameText new_type;
};
auto json_record(UpdatePresetArgs*) {
    using namespace json;
    using A = UpdatePresetArgs;
    return record<A>(
        "UpdatePresetArgs", field("id", &A::id, required), field("newName", &A::new_name, required),
        field("newDescription", &A::new_description, required),
        field("newFolder", &A::new_folder, required), field("newCode", &A::new_code, required),
        field("newType", &A::new_type, required));
}

struct PresetInstalledArgs {
    NameText id;
    bool installed = false;
};
auto json_record(PresetInstalledArgs*) {
    using namespace json;
    using A = PresetInstalledArgs;
    return record<A>("PresetInstalledArgs", field("id", &A::id, required),
                     field("installed", &A::installed, required));
}

struct InstallPresetArgs {
    NameText name, preset_type;
    PresetCode code;
    std::optional<NameText> folder;
};
auto json_record(InstallPresetArgs*) {
    using namespace json;
    using A = InstallPresetArgs;
    return record<A>("InstallPresetArgs", field("name", &A::name, required),
                     field("presetType", &A::preset_type, required),
                     field("code", &A::code, required), field("folder", &A::folder));
}

struct PluginEnabledArgs {
    int64_t plugin_id = 0;
    bool enabled = false;
};
auto json_record(PluginEnabledArgs*) {
    using namespace json;
    using A = PluginEnabledArgs;
    return record<A>("PluginEnabledArgs", field("pluginId", &A::plugin_id, required),
                     field("enabled", &A::enabled, required));
}

struct InstallPluginArgs {
    int64_t plugin_id = 0;
    NameText version;
    UrlText archive_url;
};
auto json_record(InstallPluginArgs*) {
    using namespace json;
    using A = InstallPluginArgs;
    return record<A>("InstallPluginArgs", field("pluginId", &A::plugin_id, required),
                     field("version", &A::version, required),
                     field("archiveUrl", &A::archive_url, required));
}

}  // namespace

std::vector<Row> effects_commands() {
    using namespace cv::effects;
    auto preset_turns = std::make_shared<Turns>();
    return {
        row<AiArgs>(
            "get_library", Kind::sync,
            [](const AiArgs& a) { return reply_with(get_library(a.value), respond_library_rows); }),
        row("get_previews_path", Kind::sync,
            [] {
                auto dir = previews_dir();
                return dir ? path_to_string(*dir) : std::string();
            }),
        row<EffectEnabledArgs>(
            "set_effect_enabled", Kind::sync,
            [](const EffectEnabledArgs& a) { return set_effect_enabled(a.effect_id, a.enabled); }),
        row("get_disabled_effects", Kind::sync, [] { return get_disabled_effects(); }),
        row("get_installed_effect_ids", Kind::sync, [] { return get_installed_effect_ids(); }),
        row<EffectIdArgs>("get_effect_code", Kind::sync,
                          [](const EffectIdArgs& a) { return get_effect_code(a.value); }),
        row("is_vault_ready", Kind::sync, [] { return is_vault_ready(); }),
        // The catalogue download is switched off in this build.
        row("apply_pending_changes", Kind::async, [] { return 0; }),
        row<EmailArgs>("sync_effects", Kind::async,
                       [](const EmailArgs&) { return std::string("effects off"); }),
        row("uninstall_effects_from_resolve", Kind::async,
            [] { uninstall_effects_from_resolve(); }),

        // The store's calls change and write it off the command thread, in
        // the order they were sent.
        in_turn(row("get_my_presets", Kind::async,
                    [] { return respond_my_presets(presets_as_on_disk()); }),
                preset_turns),
        in_turn(row<SavePresetArgs>("save_my_preset", Kind::async,
                                    [](const SavePresetArgs& a) {
                                        return save_my_preset(a.name, a.description, a.folder,
                                                              a.preset_type, a.code);
                                    }),
                preset_turns),
        in_turn(row<IdArgs>("log_preset_use", Kind::async,
                            [](const IdArgs& a) { return log_preset_use(a.value); }),
                preset_turns),
        in_turn(row<RenamePresetArgs>("rename_my_preset", Kind::async,
                                      [](const RenamePresetArgs& a) {
                                          return rename_my_preset(a.id, a.new_name,
                                                                  a.new_description, a.new_folder);
                                      }),
                preset_turns),
        in_turn(row<UpdatePresetArgs>("update_my_preset", Kind::async,
                                      [](const UpdatePresetArgs& a) {
                                          return update_my_preset(a.id, a.new_name,
                                                                  a.new_description, a.new_folder,
                                                                  a.new_code, a.new_type);
                                      }),
                preset_turns),
        in_turn(row<IdArgs>("delete_my_preset", Kind::async,
                            [](const IdArgs& a) { return delete_my_preset(a.value); }),
                preset_turns),
        in_turn(row<PresetInstalledArgs>("set_custom_preset_installed", Kind::async,
                                         [](const PresetInstalledArgs& a) {
                                             return set_custom_preset_installed(a.id, a.installed);
                                         }),
                preset_turns),
        row("get_preset_folders", Kind::sync, [] { return get_preset_folders(); }),
        row<NameArgs>("create_preset_folder", Kind::sync,
                      [](const NameArgs& a) { create_preset_folder(a.value); }),
        in_turn(row<NameArgs>("delete_preset_folder", Kind::async,
                              [](const NameArgs& a) { return delete_preset_folder(a.value); }),
                preset_turns),
        row<InstallPresetArgs>("install_custom_preset_to_davinci", Kind::async,
                               [](const InstallPresetArgs& a) {
                                   return install_custom_preset_to_davinci(a.name, a.preset_type,
                                                                           a.code, a.folder);
                               }),
        row<EmailArgs>("sync_presets_cloud", Kind::async,
                       [](const EmailArgs& a) { return sync_presets_cloud(a.value); }),

        row("get_installed_plugins", Kind::sync,
            [] { return respond_installed_plugins(load_installed_plugins().plugins); }),
        row<PluginEnabledArgs>(
            "set_plugin_enabled", Kind::sync,
            [](const PluginEnabledArgs& a) { return set_plugin_enabled(a.plugin_id, a.enabled); }),
        row("scan_installed_drfx", Kind::async, [] { return scan_installed_drfx(); }),
        // A download of up to minutes: on the pool, never on the command thread.
        row<InstallPluginArgs>("install_plugin_from_url", Kind::async,
                               [](const InstallPluginArgs& a) {
                                   return install_plugin_from_url(a.plugin_id, a.version,
                                                                  a.archive_url);
                               }),
        row("get_plugins", Kind::async, [] { return fetch_plugin_catalog(); }),
        row<EmailArgs>("get_my_plugins", Kind::async,
                       [](const EmailArgs& a) { return fetch_my_plugins(a.value); }),
        row<LangArgs>("plugins_feed", Kind::async,
                      [](const LangArgs& a) { return plugins_feed(a.value); }),
    };
}

}  // namespace cv::cmd
