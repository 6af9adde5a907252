#include "app/neighbours.h"

#include "core/app_state.h"
#include "webview/window.h"

namespace cv::app {

void start_bridge_install_thread() {
    // Resolve bridge: std::thread(install_bridge, app).detach();
}

void start_ping_thread() {
    // Web service client: std::thread(ping_loop, app).detach();
}

void register_global_hotkeys() {
    // Windows and hotkeys: register_hotkeys(app);
}

void queue_analytics_event(std::string_view, std::string_view) {
    // Web service client: track_event(app, event, payload);
}

bool send_crash_report(const std::string&, const std::string&) {
    // Web service client: send_error_report(hardware_id(), kAppVersion, line, tail); return true;
    return false;
}

void show_main_at_mouse() {
    // Windows and hotkeys: show_at_mouse(app, "main", std::nullopt) replaces this body.
    if (suppress_first_show_flag().exchange(false)) return;
    webview::show_window("main");
}

void stop_link_download_child() {
    // Link downloader: copy running_link_child; kill_child_processes; wait up
    // to 20 x 100 ms; then taskkill_tree.
}

void send_quit_analytics() {
    // Web service client: queue "app_quit", trim to 100, flush_analytics(client, 1).
}

}  // namespace cv::app
