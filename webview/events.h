#pragma once
// Event routing to the windows' event streams. Each open page holds one
// stream, labelled with its window ("main", "quick", "subs_editor"); the page
// server turns a stream into Server-Sent Events.
//
// Routing: a back-end event goes to every window, or only to `target` when
// one is named; "quick-open" always goes to "quick" alone. A page event goes
// to every window except the sender's.
//
// All functions are safe to call from any thread.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace cv::webview {

struct EventStream;

// Opens a stream for `window`; events routed after this call reach it.
std::shared_ptr<EventStream> open_event_stream(std::string window);
// Removes the stream from routing and wakes its reader.
void close_event_stream(const std::shared_ptr<EventStream>& stream);
// Closes every stream (server stop).
void close_all_event_streams();

// The next Server-Sent Events frame ("event: <name>\ndata: <json>\n\n"),
// waiting up to `wait`. None when the wait ran out or the stream is closed.
std::optional<std::string> next_event_frame(EventStream& stream, std::chrono::milliseconds wait);
bool event_stream_closed(const EventStream& stream);

// A back-end event. `target` empty: every window.
void route_event(std::string_view name, const Json& payload, std::string_view target);
// A page event from window `sender`: every window but the sender's.
void route_page_event(std::string_view name, const Json& payload, std::string_view sender);

// An event name that can travel in one SSE field: not empty, no line breaks.
bool is_valid_event_name(std::string_view name);

// Makes core/events.h deliver through route_event.
void install_event_sink();

}  // namespace cv::webview
