#pragma once
// The main-thread event loop of the desktop program: GTK's when a display is
// there, a plain task queue when the program runs headless. Everything that
// touches windows runs on this thread; other threads hand work to it with
// post_to_main.
#include <functional>
#include <string>

namespace cv::webview {

enum class DisplayMode { headless, gtk };

// GTK when $DISPLAY or $WAYLAND_DISPLAY is set, headless otherwise.
DisplayMode detect_display_mode();

// Prepares the loop on the calling thread (the main thread). GTK mode fails
// when the display cannot be opened; the error is the reason.
bool init_event_loop(DisplayMode mode, std::string* error);
DisplayMode event_loop_mode();

// Runs `job` on the main thread, from any thread; never blocks.
void post_to_main(std::function<void()> job);

// Runs until quit_event_loop; then calls `on_exit` on the main thread.
void run_event_loop(const std::function<void()>& on_exit);
// From any thread.
void quit_event_loop();

// SIGTERM and SIGINT end the loop in order (the exit event runs) instead of
// killing the process on the spot.
void route_termination_signals_to_loop();

}  // namespace cv::webview
