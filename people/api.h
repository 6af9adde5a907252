#pragma once
// The community column's one door to the web service
// ("/api_studio_people.php"): the allowed actions, the identity fields the
// back end sets in every body, the process-wide poll state and the
// background poller that keeps a hidden window present.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace cv::people {

inline constexpr std::array<std::string_view, 30> kPeopleActions = {
    "poll",   "mode",      "rename",     "dnd",     "throw",      "say",
    "report", "mod_del",   "mod_mute",   "profile", "stats_vis",  "fav_set",
    "top",    "mod_track", "mod_avatar", "status",  "mod_status", "react",
    "ev",     "vote",      "mod_pin",    "del",     "survey",     "about",
    "shelf",  "older",     "game",       "game_go", "game_done",  "mod_game",
};

// Exact, case-sensitive.
bool is_people_action(std::string_view action);

// Sets hwid, token, dev and version in `body` (an object): a key the page
// sent keeps its place and gets our value, a missing one is appended.
void set_identity_fields(Json& body, const std::string& hwid, const std::string& token);

// Posts the body with the identity fields set; the service's JSON reply, or
// "net" for any failure (transport, time-out, status outside 2xx, not JSON).
// A "poll" reply's string `now` is kept for the background poller.
Result<Json> people_call(Json body);

// The command: "bad" for a body that is not an object or an action outside
// the table (nothing sent); a "poll" notes its time and `bg` and starts the
// background poller on the first one.
Result<Json> people_api(Json body);

// Always {"debug": false, "live": true}.
Json people_live();

// ---- poll state ----------------------------------------------------------------

struct PollSnapshot {
    uint64_t last_ui_poll_secs = 0;
    bool last_ui_poll_bg = false;
    bool bg_poller_started = false;
    std::string last_poll_now;
};
PollSnapshot poll_state();

// ---- background poller ---------------------------------------------------------

// The thread's own memory between checks.
struct BackgroundPoller {
    uint64_t last_bg_poll_secs = 0;
};

// One check after the 20 s wait, at `now` (Unix seconds): sends a
// background poll through `send` when the last page poll was a hidden one,
// 100 s to 6 h old, and the last background poll is at least 60 s back.
// Answers whether it sent.
bool poller_check(BackgroundPoller& poller, uint64_t now,
                  const std::function<void(Json body)>& send);

// The thread body: wait, check, forever. The program passes the real clock,
// a 20 s wait and people_call.
struct PollerHooks {
    std::function<uint64_t()> now_secs;
    std::function<void()> wait;
    std::function<void(Json body)> send;
};
[[noreturn]] void run_background_poller(const PollerHooks& hooks);

// ---- test seams ----------------------------------------------------------------

// The wall clock (Unix seconds) of the poll state; an empty function restores it.
void set_people_clock_for_tests(std::function<uint64_t()> now_secs);
// What starting the poller thread does; an empty function restores the thread.
void set_poller_starter_for_tests(std::function<void()> start);
// Back to the initial poll state (the process's start).
void reset_poll_state_for_tests();

}  // namespace cv::people
