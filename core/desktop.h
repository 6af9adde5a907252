#pragma once
// The operations that reach the desktop for the front end: start at log-on,
// showing folders and files in the file manager, opening links, and the file
// list on the clipboard. All of them return as soon as a helper program has
// started; none waits for it.
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace cv {

bool get_autostart();
// Writes the autostart entry for the running program (with --autostart) or
// removes it; errors are system error texts.
Status set_autostart(bool enabled);
// Set by start-up when the program was started with --autostart; answered by
// `launched_by_autostart`.
std::atomic<bool>& autostart_launch_flag();

// Opens an existing folder in the file manager; "Папка не найдена" otherwise.
Status open_folder(const std::string& path);
// Shows an existing item selected in its folder; anything else is ignored.
void reveal_in_explorer(const std::string& path);
// Opens the app data folder (creating it when missing).
Status open_logs();
// Opens a mailto:, tel:, http: or https: link with the default handler;
// anything outside that scope is ignored.
void open_url(const std::string& url);
// True for the texts open_url hands on.
bool url_in_open_scope(std::string_view url);

std::vector<std::string> clipboard_files();

}  // namespace cv
