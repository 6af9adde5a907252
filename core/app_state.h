#pragma once
// Process-wide state that start-up creates and later subsystems read.
// Written once on the main thread before other threads start; read
// atomically from anywhere afterwards.
#include <atomic>
#include <chrono>
#include <optional>

namespace cv {

// Set with --autostart: the first request to show the main window after
// start clears it and is dropped, so a start at log-on stays in the tray.
std::atomic<bool>& suppress_first_show_flag();

// True while the program itself runs a system drag of a file out of its
// window (the sound library's drag-out sets it around the drag); the window
// events then report no file drags to the page.
std::atomic<bool>& drag_out_active();

// The monotonic instant at which start-up finished its setup (the ping's
// uptime counts from here); none until then.
void set_app_start_time(std::chrono::steady_clock::time_point t);
std::optional<std::chrono::steady_clock::time_point> app_start_time();

}  // namespace cv
