#pragma once
// Opening a file, folder or address with the desktop's handler (xdg-open).
// One function, so tests can replace it with a recorder.
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace cv::platform {

Status shell_open(std::string_view target);
// Shows a file selected in its folder (FileManager1 over D-Bus, else opens the folder).
Status reveal_in_folder(std::string_view path);

using LauncherHook = std::function<Status(std::string_view verb, std::string_view target)>;
// Replaces the real launcher (verb "open" or "reveal"); an empty hook restores it.
void set_launcher_hook(LauncherHook hook);

}  // namespace cv::platform
