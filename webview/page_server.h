#pragma once
// The page server: the one transport between the pages and the back end, the
// same in a desktop window and in a test browser. Listens on 127.0.0.1 at an
// ephemeral port; every request must carry the per-run secret (cookie set by
// GET /index.html?s=<secret>, or the X-CV-Secret header), a Host naming the
// server's own address, and a matching Origin when one is sent.
//
//   GET  /<asset key>            packed assets, with the content-security policy
//   POST /__ipc/invoke           {"cmd","args","window"} -> {"ok":true,"value"} |
//   {"ok":false,"error"} GET  /__ipc/events?window=L  Server-Sent Events for window L POST
//   /__ipc/emit             {"event","payload","window"}: page events to the other windows GET
//   /__asset/<path>         local files allowed by the asset scope, with byte ranges GET
//   /__ipc/socket           {"port"}: the pages' WebSocket (page_server_socket.h)
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace cv::webview {

struct Asset {
    std::string_view bytes;  // as stored (brotli-compressed when `brotli`)
    bool brotli = true;
};
using AssetLookup = std::function<std::optional<Asset>(std::string_view key)>;

// Answers one command call exactly once through `respond` (from any thread).
// The invoke handler is called on the server's one command thread, one call
// after another, as a desktop framework calls its command handler on the
// event-loop thread: a handler that blocks holds every later call, and (as
// the thread also carries the pages' socket) every reply still to go out.
using Responder = std::function<void(Result<Json>)>;
using InvokeHandler =
    std::function<void(std::string command, Json args, std::string window, Responder respond)>;

// Bounds on what peers may hold of the server (connection_gate.h).
struct ConnectionLimits {
    // From a connection's start, or the first byte of a later request, to
    // the request's whole head.
    std::chrono::milliseconds head_timeout{10'000};
    // A kept-alive connection's wait for its next request.
    std::chrono::milliseconds idle_timeout{30'000};
    size_t max_head_bytes = 64 * 1024;
    // Connections that have not shown the secret, per peer address and in all.
    size_t max_unknown_per_peer = 32;
    size_t max_unknown = 128;
    size_t max_workers = 256;
};

struct PageServerConfig {
    AssetLookup assets;
    InvokeHandler invoke;
    std::string content_security_policy;  // empty: page_csp("")
    // Where {"port","secret","pid"} is written (owner-only) once listening;
    // removed by stop_page_server. Empty: not written.
    std::filesystem::path info_file;
    ConnectionLimits limits;
};

struct PageServerInfo {
    uint16_t port = 0;
    std::string secret;
};

// Starts the server on its own threads. One per process.
Result<PageServerInfo> start_page_server(PageServerConfig config);
void stop_page_server();

// The pages' content-security policy as a header value (directives joined by
// "; "); the web service's origin (may be empty) is allowed for pictures,
// media and fetches.
std::string page_csp(std::string_view service_origin);
// `csp` with `source` added to its connect-src directive (unchanged without one).
std::string csp_with_connect_source(std::string_view csp, std::string_view source);

// "http://127.0.0.1:<port>/<page>?s=<secret>" while the server runs.
std::string page_url(std::string_view page);

// Delivers an event to the windows' event streams (target empty: all).
void send_event(std::string_view name, const Json& payload, std::string_view target);

}  // namespace cv::webview
