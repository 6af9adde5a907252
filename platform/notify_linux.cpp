#include <map>
#include <mutex>
#include <thread>

#include "platform/gio_session.h"
#include "platform/notify.h"
#include "platform/process.h"

namespace cv::platform {

namespace {

struct NotifyState {
    std::mutex mu;
    NotificationHook show_hook;
    RegistrationHook register_hook;
    std::map<std::string, NotificationApp> apps;
};
NotifyState& notify_state() {
    static NotifyState s;
    return s;
}

// How long a notification with an address keeps its thread listening for a
// click; after that the notification is left to the desktop.
constexpr unsigned kClickWaitSeconds = 30 * 60;

// The desktop's handler for the address (the launcher of platform/ takes
// this over once it is there).
void open_address(const std::string& url) {
    SpawnOptions opts;
    opts.argv = {"xdg-open", url};
    opts.pipe_stdout = false;
    opts.pipe_stderr = false;
    opts.die_with_parent = false;
    opts.group_ends_with_program = false;  // the browser it opens stays
    auto child = spawn_process(opts);
    if (child) (void)wait_process(child->pid);
}

}  // namespace

void set_notification_hook(NotificationHook hook) {
    auto& s = notify_state();
    std::lock_guard lock(s.mu);
    s.show_hook = std::move(hook);
}

void set_registration_hook(RegistrationHook hook) {
    auto& s = notify_state();
    std::lock_guard lock(s.mu);
    s.register_hook = std::move(hook);
}

Status register_notification_app(const NotificationApp& app) {
    auto& s = notify_state();
    RegistrationHook hook;
    {
        std::lock_guard lock(s.mu);
        hook = s.register_hook;
        if (!hook) {
            s.apps[app.app_id] = app;
            return {};
        }
    }
    return hook(app);
}

Status show_notification(const DesktopNotification& note) {
    NotificationApp app{note.app_id, "", ""};
    NotificationHook hook;
    {
        auto& s = notify_state();
        std::lock_guard lock(s.mu);
        hook = s.show_hook;
        if (auto it = s.apps.find(note.app_id); it != s.apps.end()) app = it->second;
    }
    if (hook) return hook(note);
    auto gio = gio_table();
    if (!gio) return fail(gio.error());
    auto clicked = (*gio)->notify(note, app, kClickWaitSeconds);
    if (!clicked) return fail(clicked.error());
    if (*clicked) open_address(note.open_url);
    return {};
}

}  // namespace cv::platform
