#pragma once
// Desktop notifications (freedesktop Notifications over D-Bus). Tests install
// hooks that record what would be shown instead.
#include <functional>
#include <string>

#include "core/result.h"

namespace cv::platform {

// The identity notifications are shown under (name and icon).
struct NotificationApp {
    std::string app_id;
    std::string display_name;
    std::string icon_path;  // empty: none
};

struct DesktopNotification {
    std::string app_id;
    std::string title;
    std::string body;
    std::string sub;       // small attribution line; empty: none
    std::string open_url;  // opened when the notification or its button is clicked; empty: none
    std::string button;    // caption of the open button (only with open_url)
    std::string document;  // the notification document as the caller built it
};

// Remembers name and icon for later notifications of that identity.
Status register_notification_app(const NotificationApp& app);

// Hands the notification to the desktop. When it has an address to open,
// the calling thread then waits (bounded) for a click and opens it; callers
// run this on a thread of their own.
Status show_notification(const DesktopNotification& note);

using NotificationHook = std::function<Status(const DesktopNotification&)>;
using RegistrationHook = std::function<Status(const NotificationApp&)>;
// Replace the desktop with recorders; empty hooks restore it.
void set_notification_hook(NotificationHook hook);
void set_registration_hook(RegistrationHook hook);

}  // namespace cv::platform
