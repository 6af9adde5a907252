#pragma once
// A file dragged out of one of the program's windows (the desktop's drag of
// platform/file_drag.h, done by the GTK module). The drag runs on the main
// thread; callers on other threads hand it over and wait for its end.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file_drag.h"

namespace cv::webview {

// The file:// address of an absolute path: every byte but the unreserved
// characters and "/" percent-encoded, so spaces, "%", "#" and non-ASCII
// names reach the target as the same file.
std::string file_uri(std::string_view absolute_path);

// How long a waiting caller gives a drag before it stops waiting: far longer
// than a hand holds a button, short enough that a lost end cannot hold the
// drag thread for good.
inline constexpr std::chrono::minutes kFileDragWaitLimit{5};

// Runs `start` on the main thread (post_to_main) and waits until it calls
// its `done`, or `limit` passes (then: a drag that ran without a drop; a
// later `done` is harmless). Any thread but the main one.
using FileDragStart = std::function<void(std::function<void(platform::FileDragOutcome)> done)>;
platform::FileDragOutcome hand_over_file_drag(FileDragStart start,
                                              std::chrono::milliseconds limit = kFileDragWaitLimit);

// The runner the program installs with platform::set_file_drag_runner
// where windows are shown: the drag out of the window `label` (none
// headless or without that window: did not run).
platform::FileDragOutcome drag_file_out_of_window(const std::string& label,
                                                  const std::string& path);

// Main thread: starts the drag of `uri` out of the window and calls `done`
// when it ends (window.cpp, which knows the native windows).
void begin_window_file_drag(std::string_view label, const std::string& uri,
                            std::function<void(platform::FileDragOutcome)> done);

}  // namespace cv::webview
