#include "shell/tray_events.h"

#include <filesystem>
#include <mutex>
#include <thread>

#include "core/app_state.h"
#include "core/events.h"
#include "core/folders.h"
#include "shell/show.h"
#include "webview/tray.h"

namespace cv::shell {

namespace {

std::mutex& quit_mu() {
    static std::mutex mu;
    return mu;
}
QuitSteps& quit_steps() {
    static auto* s = new QuitSteps;
    return *s;
}

Json drop_payload(std::string_view kind, const std::vector<std::string>& paths) {
    return Json{{"kind", std::string(kind)}, {"paths", paths}};
}

void show_main_for_tray() {
    // The mark is set only for a show that happens: a skipped one must not
    // leave it for the next caller to be counted as the tray's.
    set_show_source(ShowSource::tray);
    show_at_mouse("main", std::nullopt);
}

}  // namespace

std::atomic<bool>& drop_hover_active() {
    static std::atomic<bool> flag{false};
    return flag;
}

void handle_tray_event(std::string_view kind, std::string_view item) {
    if (kind == "click") {
        if (webview::window_exists("main")) show_main_for_tray();
        return;
    }
    if (kind != "menu") return;
    if (item == "open" || item == "settings") {
        if (webview::window_exists("main") &&
            !(webview::window_visible("main") && webview::window_is_active("main")))
            show_main_for_tray();
        if (item == "settings") emit_event("tray-settings", Json(nullptr));
        return;
    }
    if (item == "quit") {
        for (const char* label : {"main", "quick"}) webview::hide_window(label);
        webview::remove_tray();
        std::thread(quit_app).detach();
    }
}

bool handle_window_event(const webview::WindowEvent& e) {
    using webview::DragKind;
    using webview::WindowEvent;
    if (e.kind == WindowEvent::Kind::close_requested) {
        if (e.label.starts_with("subs_editor")) return true;
        webview::hide_window(e.label);
        return false;
    }
    switch (e.drag) {
        case DragKind::hover: {
            bool on = !e.paths.empty() && !drag_out_active().load();
            drop_hover_active().store(on);
            if (on) emit_event("cv-drop", drop_payload("hover", e.paths));
            break;
        }
        case DragKind::drop:
            if (drop_hover_active().exchange(false))
                emit_event("cv-drop", drop_payload("drop", e.paths));
            break;
        case DragKind::cancel:
            if (drop_hover_active().exchange(false))
                emit_event("cv-drop", drop_payload("cancel", {}));
            break;
    }
    return false;
}

void set_quit_steps(QuitSteps steps) {
    std::lock_guard lock(quit_mu());
    quit_steps() = std::move(steps);
}

void quit_app() {
    QuitSteps steps;
    {
        std::lock_guard lock(quit_mu());
        steps = quit_steps();
    }
    if (steps.exit_cleanup) steps.exit_cleanup();
    if (auto dir = app_data_dir()) {
        std::error_code ec;
        std::filesystem::remove(*dir / ".running", ec);
    }
    if (steps.remove_effect_templates) steps.remove_effect_templates();
    if (steps.end_process) steps.end_process();
}

}  // namespace cv::shell
