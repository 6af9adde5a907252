#pragma once
// Clipboard pictures for the inbox: their fingerprint, the clip_image
// reply, the watcher that saves each new copied picture as a file, and
// screen clipping through the desktop's capture tool.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::inbox {

// The fingerprint of PNG bytes: SipHash-1-3 under the zero key of the
// 64-bit little-endian values 1 and the length, then every byte, so two
// pictures that differ anywhere differ.
uint64_t picture_sig(std::string_view png);
// The fingerprint when there is no picture at all.
uint64_t no_picture_sig();

// {"sig": "<decimal>", "png": "<base64>"}, or null without a picture.
Json clip_image();

// ---- the watcher ---------------------------------------------------------

struct WatcherWaits {
    std::chrono::milliseconds poll{500};
    std::chrono::milliseconds settle{1500};  // before looking at the screenshot folders
};
void set_watcher_waits_for_tests(WatcherWaits waits);

struct WatcherState {
    uint64_t handled = 0;
    std::deque<std::string> recent;  // SHA-256 digests, newest last, at most 20
};
// The start: the clipboard as it is now counts as handled.
WatcherState start_watcher();
// One look after the poll wait: answers the file saved, if any.
std::optional<std::string> watcher_step(WatcherState& state);
// The thread body: never returns.
void clipboard_inbox_watcher();

// "Скрин YYYY-MM-DD HH-MM-SS.png" for the local time `t`.
std::string clip_file_name(std::time_t t);

// ---- screen clipping ------------------------------------------------------

// The capture command: CV_SNIP_COMMAND (the program and its arguments,
// split at white space), else the first desktop tool found on PATH that
// copies a chosen region to the clipboard. Empty when none.
std::vector<std::string> snip_command();

struct SnipLimits {
    std::chrono::milliseconds before{250};
    std::chrono::milliseconds poll{350};
    std::chrono::milliseconds grace{1200};  // after the tool ended
    std::chrono::seconds total{60};
};
void set_snip_limits_for_tests(SnipLimits limits);

// Runs the capture tool and waits for a picture other than the one on the
// clipboard at the start; its base64, or "cancel". The caller hides and
// shows the window.
Result<std::string> snip_wait(uint64_t baseline_sig);
// The baseline: the current picture's fingerprint, or no_picture_sig().
uint64_t current_clipboard_sig();

}  // namespace cv::inbox
