#pragma once
// The file list another program put on the clipboard. Read from the X11
// CLIPBOARD selection (text/uri-list, else GNOME's copied-files form) when
// a display is reachable; without one the clipboard holds no files.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::platform {

// Local paths in clipboard order; empty when there is no file list, no
// display, or the owner does not answer in time. Never fails.
std::vector<std::string> clipboard_file_paths();

// Local paths named by a text/uri-list (or x-special/gnome-copied-files)
// body: file:// addresses percent-decoded, comments, the "copy"/"cut" line
// and other schemes skipped.
std::vector<std::string> paths_from_uri_list(std::string_view text);

// Replaces the clipboard reader (tests); an empty hook restores it.
using ClipboardFilesHook = std::function<std::vector<std::string>()>;
void set_clipboard_files_hook(ClipboardFilesHook hook);

}  // namespace cv::platform
