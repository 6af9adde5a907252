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

// Resolve runs Workflow Integration plug-ins on Windows and macOS only: on
// Linux the bridge is the Lua script and fuscript alone. A plug-in folder an
// earlier version placed holds only our files and goes.
void remove_old_wi_plugin() {
    auto dir = wi_plugin_dir();
    std::error_code ec;
    if (!dir || !fs::exists(fs::symlink_status(*dir, ec))) return;
    fs::remove_all(*dir, ec);
    if (ec) {
        app_log("wi_plugin: не убрать " + dir->string() + ": " +
                platform::os_error_text(ec.value()));
    } else {
        app_log("wi_plugin: убран плагин Workflow Integration — на Linux DaVinci их не запускает");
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
    remove_old_wi_plugin();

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
    // Only takes out the entry an earlier version added: there is no plug-in
    // to start with Resolve on Linux.
    auto list_path = wi_plugins_list_path();
    std::error_code ec;
    if (!list_path || !fs::is_regular_file(*list_path, ec)) return;
    // An unreadable list is never rewritten (it holds the other plug-ins'
    // entries), and a rewrite goes through a temporary file.
    // Resolve rewrites the list itself: not while it may be running.
    auto change = update_wi_plugins_list(
        *list_path, false, [] { return resolve_state() != ResolveState::not_running; });
    if (!change) {
        app_log("DaVinci: не записать список плагинов: " + change.error());
    } else if (*change == ListChange::written || *change == ListChange::deleted) {
        app_log("DaVinci: подключение плагина при запуске убрано");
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
    // No plug-in connects on Linux: the page offers no switch.
    return {false, !flag(load_config(), "wi_autoconnect_off")};
}

}  // namespace cv::resolve
