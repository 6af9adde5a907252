#pragma once
// The pages' socket: a WebSocket listener beside the page server that carries
// invoke and page events with one frame each way. A browser spends
// milliseconds on every fetch (each is a new request through its network
// process); a message on an open socket costs a fraction of that. The HTTP
// routes stay for tools and as the pages' fallback.
//
//   ws://127.0.0.1:<port>/__ipc/ws
//   page -> {"id", "cmd", "args", "window"}       a command call
//   page -> {"id", "event", "payload", "window"}  a page event
//   back <- {"id", "ok": true, "value"} | {"id", "ok": false, "error"}
//
// The handshake passes the same checks as every HTTP request (Host, Origin,
// the secret as header or cookie); a refused handshake runs nothing. Until
// it has passed, a connection counts against the same caps as an HTTP
// connection that has not shown the secret.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "webview/page_server.h"

namespace cv::webview {

struct PageSocketConfig {
    uint16_t page_port = 0;  // the pages' origin, for the Origin check and the cookie
    std::string secret;
    // Runs one command call on the command thread; answered once via respond.
    std::function<void(std::string command, Json args, std::string window, Responder respond)>
        invoke;
    // A page event from window `sender`.
    std::function<void(std::string_view name, const Json& payload, std::string_view sender)> emit;
    // The page server's bounds: connections that have not passed the
    // handshake yet are capped per peer and in all (the oldest gives way)
    // and have `head_timeout` for it.
    ConnectionLimits limits;
};

// The command thread: runs every command call of the pages one after another,
// as a desktop framework runs its command handler on the event-loop thread,
// and carries the socket, so a call that arrives on it is dispatched and
// answered without a hop to another thread. The socket listens on 127.0.0.1
// at an ephemeral port when it can; the thread runs either way.
Status start_command_loop(PageSocketConfig config);
// The socket's port; 0 when it is not listening.
uint16_t page_socket_port();
// Runs `job` on the command thread after what is queued; false (job dropped)
// when the loop is not running.
bool post_command_job(std::function<void()> job);
// Closes the socket and stops the thread; queued jobs are dropped.
void stop_command_loop();

}  // namespace cv::webview
