#pragma once
// The program's own traffic to the web service: the minute ping with the
// presence state, the analytics queue with its batched sends, and error
// reports. Every path reads telemetry_enabled from a freshly loaded Config
// at the moment it acts. Nothing here is written to disk.
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "service/clock.h"
#include "service/http.h"

namespace cv::service {

// ---- analytics --------------------------------------------------------------

struct AnalyticsEvent {
    std::string event;
    std::string payload;  // at most 255 characters
    MonoTime queued_at;
};

// Queues one event unless telemetry is off; returns at once. With 20 or more
// events waiting, no early flush running and no failed send in the last
// 60 s, starts one early-flush thread.
void track_event(std::string_view event, std::string_view payload);

inline constexpr size_t kNoBatchLimit = std::numeric_limits<size_t>::max();
// Sends everything queued in batches of 100 to api_analytics.php. A batch
// answered 2xx or 4xx is done; on any other outcome that batch and all later
// ones go back to the front of the queue (at most 500 kept) and nothing more
// is sent in this flush. At most `batch_limit` batches are sent.
void flush_analytics(const HttpClient& client, size_t batch_limit);

// The exit's analytics part, at most once per process: when telemetry is on,
// queues "app_quit", keeps the newest 100 events and sends one batch with a
// short-lived client (connect 1.5 s, total 3 s). Blocks for at most that.
void send_quit_analytics();

// A copy of what is queued, oldest first.
std::vector<AnalyticsEvent> queued_events();
void clear_analytics_queue();
// True while an early-flush thread runs.
bool analytics_flush_running();

// ---- ping and presence ------------------------------------------------------

// Thread body started once at start-up; never returns. One pass a minute:
// ping (when telemetry is on) then flush the analytics queue, or empty the
// queue when telemetry is off.
[[noreturn]] void ping_loop();
// One pass of ping_loop with its client (for tests and the loop itself).
void ping_pass(const HttpClient& client);

// The JSON body of one ping, keys in the order the service reads them.
Json ping_report_body();

// Marks the start of the process for the ping's uptime; set once at start-up.
void set_process_start_mark();
// Whether the main window is shown now; the window layer installs the probe
// (the answer is false while none is installed or when it fails).
void set_main_window_visible_probe(std::function<bool()> probe);

// The front end's user-activity mark.
void usage_touch();
// A named usage event; "view_open" also sets the current view. Invalid
// names are dropped silently.
void log_usage(std::string_view event, std::optional<std::string_view> payload);
std::string current_view();

// ---- error reports ----------------------------------------------------------

// Each text of a report is cut to this many bytes.
inline constexpr size_t kMaxReportTextBytes = 64 * 1024;
// Reports that wait while one is being sent; more are dropped.
inline constexpr size_t kMaxWaitingReports = 16;

// Queues the report and returns at once; one sender thread (started when a
// report finds none) anonymises both texts and posts them to
// api_telemetry.php, one after another. Callers check telemetry_enabled
// themselves.
void send_error_report(std::string hwid, std::string version, std::string error_text,
                       std::string log_tail);
// The front end's report: "[context] message" when telemetry is on.
void report_error(std::string_view context, std::string_view message);
// How many reports wait for the sender.
size_t waiting_error_reports();
// Runs on the sender before each report's work (tests hold it there).
void set_error_report_work_hook_for_tests(std::function<void()> hook);

// The user's profile folder becomes "%USERPROFILE%" and the user's name
// "<user>" (generic names and names under 3 characters are kept).
std::string anonymize_user_path(std::string_view text);
// Case-insensitive replacement that respects word boundaries at word ends.
std::string replace_word_nocase(std::string_view text, std::string_view needle,
                                std::string_view replacement);

}  // namespace cv::service
