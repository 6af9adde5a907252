#pragma once
// The calls that start-up and the exit clean-up make into the feature
// subsystems, and the seams of core that features fill: each function below
// is the one place where that subsystem's entry goes. One not wired in yet
// does nothing and says so in its comment; none pretends to have done the work.
#include <string>
#include <string_view>

namespace cv::app {

// Fills the seams core leaves for features, since core never depends on
// one: Resolve's templates folder for the settings; the footage library's
// calls into the previews; the cloud mirrors' name restore. Before any
// command runs.
void fill_core_seams();

// Bridge install thread (Resolve bridge): a new thread running install_bridge.
void start_bridge_install_thread();

// Ping thread (web service client): a new thread running ping_loop.
void start_ping_thread();

// Global hotkeys: register_hotkeys; its failures are reported and emitted
// by itself.
void register_global_hotkeys();

// Analytics (web service client): track_event with the event and payload.
void queue_analytics_event(std::string_view event, std::string_view payload);

// Crash report (web service client): send_error_report with hardware_id(),
// the version, the crash line and the log tail. Answers whether a report was
// handed to the sender; start-up marks the line reported only then.
bool send_crash_report(const std::string& crash_line, const std::string& log_tail);

// Exit clean-up, first part (link downloader): stop running_link_child and
// its tree.
void stop_link_download_child();

// Start-up (link downloader): the cookie files lent to a yt-dlp run that a
// kill cut off, removed before the downloader is first used.
void remove_lent_link_cookies();

// Exit clean-up, analytics part (web service client): queue "app_quit",
// keep the newest 100, send one batch with the exit ping's client.
void send_quit_analytics();

}  // namespace cv::app
