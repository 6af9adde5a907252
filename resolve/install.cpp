#include "resolve/install.h"

#include <system_error>

#include "core/config.h"
#include "core/files.h"
#include "core/log.h"
#include "core/owned_files.h"
#include "platform/process.h"
#include "platform/timer.h"
#include "resolve/folders.h"
#include "resolve/plugin_files.h"
#include "resolve/scripts.h"

namespace cv::resolve {

namespace {

bool flag(const Config& c, const std::string& key) {
    auto it = c.ui_flags.find(key);
    return it != c.ui_flags.end() && it->second;
}

void install_wi_plugin() {
    auto dir = wi_plugin_dir();
    if (!dir) return;
    std::error_code ec;
    // On Linux the plug-in folder lies inside Resolve's own installation:
    // without one there is nowhere to put it (and no folder is made up).
    if (auto install = resolve_install_dir(); !install || !fs::is_directory(*install, ec)) return;
    fs::create_directories(*dir, ec);
    if (ec) {
        app_log("wi_plugin: нет папки " + dir->string() + ": " +
                platform::os_error_text(ec.value()));
        return;
    }
    for (const auto& file : wi_plugin_files()) {
        fs::path target = *dir / file.name;
        auto existing = read_file(target);
        if (existing && *existing == file.bytes) continue;
        if (auto w = write_file_direct(target, file.bytes); !w) {
            app_log("wi_plugin: не записать " + std::string(file.name) + ": " + w.error());
        }
    }
    // The vendor's module comes from the user's own Resolve, byte for byte.
    // Without one the plug-in says so on its status page.
    auto source = wi_module_source();
    if (!source) {
        app_log("wi_plugin: нет " + std::string(kWiModuleName) + " в папке DaVinci Resolve");
        return;
    }
    auto bytes = read_file(*source);
    if (!bytes) {
        app_log("wi_plugin: не прочитать " + source->string() + ": " + bytes.error());
        return;
    }
    fs::path target = *dir / kWiModuleName;
    if (auto existing = read_file(target); existing && *existing == *bytes) return;
    if (auto w = write_file_direct(target, *bytes); !w) {
        app_log("wi_plugin: не записать " + std::string(kWiModuleName) + ": " + w.error());
    }
}

}  // namespace

void install_bridge_once() {
    std::error_code ec;
    if (auto old = old_bridge_dir(); old && fs::exists(fs::symlink_status(*old, ec))) {
        fs::remove_all(*old, ec);
    }
    auto bridge = bridge_dir();
    auto fusion = fusion_dir();
    if (bridge && fusion && fs::is_directory(*fusion, ec)) {
        // The folders made here and the files go on the record of the
        // program's files: the uninstaller takes them, and the folders once
        // empty, and nothing else of Resolve's.
        if (make_owned_folders(*bridge)) {
            place_fusion_file(*bridge / "bridge.lua", bridge_lua());
            fs::path fusion_root = bridge->parent_path().parent_path().parent_path();
            if (make_owned_folders(fusion_root / "Corvanta"))
                place_fusion_file(fusion_root / "Corvanta" / "autostart.lua", autostart_lua());
            if (make_owned_folders(fusion_root / "Config"))
                place_fusion_file(fusion_root / "Config" / "Corvanta.fu", corvanta_fu());
        }
    }
    install_wi_plugin();

    int32_t removed = 0;
    if (auto old = old_bridge_dir()) remove_dir_counted(removed, *old);
    if (bridge) {
        remove_dir_counted(removed, *bridge / "effect_comps");
        remove_dir_counted(removed, *bridge / "base.comp");
    }
    for (const char* kind : {"effects", "generators", "titles"}) {
        if (auto dir = templates_kind_dir(kind)) remove_program_templates(removed, *dir);
    }
    if (removed > 0) {
        app_log("davinci: эффекты выключены — из DaVinci убрано " + std::to_string(removed) +
                " шт. (шаблоны, .comp эффектов)");
    }
}

void plugin_list_upkeep_pass() {
    if (!flag(load_config(), "lumbrookage_dev")) return;
    const bool on = !flag(load_config(), "wi_autoconnect_off");
    auto list_path = wi_plugins_list_path();
    std::error_code ec;
    if (!list_path || !fs::is_directory(list_path->parent_path(), ec)) return;
    if (on) {
        auto dir = wi_plugin_dir();
        if (!dir || !fs::is_regular_file(*dir / "manifest.xml", ec)) return;
    }
    // An unreadable list is never rewritten (it holds the other plug-ins'
    // entries), and a rewrite goes through a temporary file.
    // Resolve rewrites the list itself: not while it may be running.
    auto change = update_wi_plugins_list(
        *list_path, on, [] { return resolve_state() != ResolveState::not_running; });
    if (!change) {
        app_log("DaVinci: не записать список плагинов: " + change.error());
    } else if (*change == ListChange::written || *change == ListChange::deleted) {
        app_log(std::string("DaVinci: подключение при запуске ") + (on ? "включено" : "выключено"));
    }
}

void install_bridge() {
    install_bridge_once();
    for (;;) {
        plugin_list_upkeep_pass();
        platform::sleep_for(std::chrono::seconds(20));
    }
}

WiAutoconnectState wi_autoconnect_state() {
    Config config = load_config();
    return {flag(config, "lumbrookage_dev") && wi_plugins_list_path().has_value(),
            !flag(config, "wi_autoconnect_off")};
}

}  // namespace cv::resolve
