#include "app/exit.h"

#include <atomic>

#include "app/subsystem_calls.h"
#include "core/config.h"
#include "effects/templates.h"

namespace cv::app {

namespace {
std::atomic<bool> g_exit_ping_done{false};
}  // namespace

void app_quit_ping() {
    stop_link_download_child();
    if (g_exit_ping_done.exchange(true)) return;
    if (!load_config().telemetry_enabled) return;
    send_quit_analytics();
}

}  // namespace cv::app

namespace cv::app {

void remove_effect_templates() {
    effects::remove_effect_templates();
}

}  // namespace cv::app
