#include "app/exit.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/subsystem_calls.h"
#include "core/config.h"
#include "core/files.h"
#include "core/log.h"
#include "effects/templates.h"
#include "footage/state.h"

namespace cv::app {

namespace {
std::atomic<bool> g_exit_ping_done{false};
}  // namespace

void app_quit_ping() {
    stop_link_download_child();
    // The index writer waits a few seconds after a change; what it has not
    // written yet must not be lost on a normal quit.
    footage::flush_footage_index();
    if (g_exit_ping_done.exchange(true)) return;
    if (!load_config().telemetry_enabled) return;
    send_quit_analytics();
}

void end_process(int code) {
    using namespace std::chrono_literals;
    if (!close_file_writes(5s)) app_log("выход: запись файла не закончилась за 5 с");
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace cv::app

namespace cv::app {

void remove_effect_templates() {
    effects::remove_effect_templates();
}

}  // namespace cv::app
