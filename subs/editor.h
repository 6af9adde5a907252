#pragma once
// The subtitle editor: the subtitle engine started in its editor mode for
// one project, serving a small HTTP interface on 127.0.0.1. The engine
// announces its port with a "PORT <n>" line; the program keeps one entry per
// project (process and port), forwards the page's requests to it, follows
// edit/status.json while the editor runs (the project's state, the
// "subs-progress" events, titles placed again for a timeline project) and
// stops it on close, on deletion of the project and before the helper's
// files are replaced.
//
// Locks: the editor map has one, held only for a lookup, insertion or
// removal; opens of one project are serialised by a lock of that project.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace cv::subs {

namespace fs = std::filesystem;

struct EditorLimits {
    std::chrono::milliseconds port_wait{40000};        // the engine's "PORT" line
    std::chrono::milliseconds request_timeout{60000};  // one forwarded request
    std::chrono::milliseconds follow_every{400};       // the status follower's pass
    std::chrono::milliseconds follower_min{2000};      // a follower lives at least this
    std::chrono::milliseconds close_every{500};        // a close waiting out a render
    std::chrono::milliseconds close_for{1800000};      // ... at most this long
};
void set_editor_limits_for_tests(const EditorLimits& limits);

// "PORT <n>" (white space around both allowed, an optional "+", at most
// 65535); none for any other line.
std::optional<uint16_t> parse_port_line(std::string_view line);

// Starts the engine in editor mode and waits for its port: "no_job",
// "no_engine", "no_styles", "spawn: <text>", "stdout", "no_port".
Result<uint16_t> start_subs_editor(const std::string& id, const fs::path& dir);

// subs_edit_open: the running editor's port, else a new editor's (with its
// follower); {port}.
Result<Json> open_subs_editor(const std::string& id);

// subs_edit_close: lets a running render finish (at most 30 minutes), then
// stops the editor, on a thread of its own.
Status close_subs_editor(const std::string& id);

// Ends the project's editor and waits for it; nothing without one.
void stop_subs_editor(const std::string& id);
// Every editor (the helper's files are about to be replaced).
bool stop_subs_editors();

// subs_edit_api: one request to the project's editor, GET without a body,
// POST with one. "bad path", "closed", the reply's "error" text or "error".
Result<Json> subs_edit_api(const std::string& id, const std::string& path, const Json& body);

// The registered port (tests).
std::optional<uint16_t> editor_port_for_tests(const std::string& id);

}  // namespace cv::subs
