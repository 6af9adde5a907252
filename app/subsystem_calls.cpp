#include "app/subsystem_calls.h"

#include <thread>

#include "cloud/named_copy.h"
#include "core/app_info.h"
#include "core/app_state.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/settings.h"
#include "cutout/save.h"
#include "effects/vault.h"
#include "inbox/install.h"
#include "linkdl/child.h"
#include "linkdl/cookies.h"
#include "platform/clipboard.h"
#include "previews/queue.h"
#include "resolve/folders.h"
#include "resolve/install.h"
#include "service/identity.h"
#include "service/telemetry.h"
#include "shell/hotkeys.h"
#include "webview/window.h"

namespace cv::app {

void fill_core_seams() {
    set_resolve_templates_source([]() -> std::optional<std::string> {
        auto dir = resolve::fusion_templates_dir();
        if (!dir) return std::nullopt;
        return path_to_string(*dir);
    });
    previews::install_footage_previews();
    // davinci_apply reads effect code and presets from the effects library.
    effects::install_effect_sources();
    // The first set_tray_lang starts the readable-name pass over the mirrors.
    set_cloud_name_restore(restore_named_copies);
    // The footage library starts the inbox's threads and reads its stock state.
    inbox::install_footage_inbox();
    // The cut-out's paste reads the desktop's clipboard picture.
    cutout::set_clipboard_png_reader(platform::read_clipboard_png);
}

void start_bridge_install_thread() {
    std::thread([] {
        install_thread_signal_stack();
        resolve::install_bridge();
    }).detach();
}

void start_ping_thread() {
    service::set_process_start_mark();
    service::set_main_window_visible_probe([] { return webview::window_shown("main"); });
    std::thread([] {
        install_thread_signal_stack();
        service::ping_loop();
    }).detach();
}

void register_global_hotkeys() {
    (void)shell::register_hotkeys();  // failures are logged and emitted by it
}

void queue_analytics_event(std::string_view event, std::string_view payload) {
    service::track_event(event, payload);
}

bool send_crash_report(const std::string& crash_line, const std::string& log_tail) {
    service::send_error_report(service::hardware_id(), kAppVersion, crash_line, log_tail);
    return true;
}

void stop_link_download_child() {
    linkdl::stop_link_download_child();
}

void remove_lent_link_cookies() {
    linkdl::remove_lent_cookie_files();
}

void send_quit_analytics() {
    service::send_quit_analytics();
}

}  // namespace cv::app
