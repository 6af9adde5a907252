#pragma once
// Opening a file, folder or address with the desktop's handler (xdg-open).
// One function, so tests can replace it with a recorder.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace cv::platform {

Status shell_open(std::string_view target);
// Shows a file selected in its folder (FileManager1 over D-Bus, else opens the folder).
Status reveal_in_folder(std::string_view path);

using LauncherHook = std::function<Status(std::string_view verb, std::string_view target)>;
// Replaces the real launcher (verb "open" or "reveal"); an empty hook restores it.
void set_launcher_hook(LauncherHook hook);

// Starts a program (argv[0] searched on PATH) in a session of its own with
// its standard streams on /dev/null, and returns once it has started: the
// child is not waited for and outlives this process. Fails with the system
// error text when the program cannot be found or executed.
Status spawn_detached(const std::vector<std::string>& argv);

// "file://" address of an absolute path, every byte outside the unreserved
// set and "/" percent-encoded.
std::string file_uri(std::string_view absolute_path);

}  // namespace cv::platform
