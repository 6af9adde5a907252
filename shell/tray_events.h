#pragma once
// The handlers the window framework calls: the tray's clicks and menu, the
// windows' close requests and file drags ("cv-drop"), and the tray's quit.
// Window loop, except quit_app.
#include <atomic>
#include <functional>
#include <string_view>

#include "webview/window.h"

namespace cv::shell {

// kind "click" (left click on the icon), "menu" with the item id; anything
// else does nothing.
void handle_tray_event(std::string_view kind, std::string_view item_id);

// Close requests hide "main" and "quick" (true: the window may go, only for
// the subtitle editor's windows); drags become "cv-drop" events.
bool handle_window_event(const webview::WindowEvent& event);

// True while a file drag over a window is being reported to the page.
std::atomic<bool>& drop_hover_active();

// What the quit runs before the process ends: the exit clean-up and the
// removal of the program's Resolve templates (installed by start-up).
struct QuitSteps {
    std::function<void()> exit_cleanup;
    std::function<void()> remove_effect_templates;
    // Ends the process with exit code 0 (the window loop's orderly exit).
    std::function<void()> end_process;
};
void set_quit_steps(QuitSteps steps);

// The tray's quit after the windows are hidden and the icon is gone: the
// clean-up, `.running` deleted, the templates removed, the process ended.
// On its own thread.
void quit_app();

}  // namespace cv::shell
