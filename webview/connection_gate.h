#pragma once
// The page server's connections. Every connection waits in one gate thread
// until a whole request head has arrived, within a time limit for the whole
// head (not per byte), and only then takes a worker; idle keep-alive
// connections wait in the gate as well. So a peer that drips bytes, or many
// peers that hold connections open, cost a descriptor each and no worker.
// Connections that have not yet shown the secret are capped per peer and in
// total (the oldest waiting one gives way); requests on connections that
// have shown it are served first. Workers grow on demand up to a cap, as
// event streams hold theirs for as long as they are open.
#include <httplib.h>

#include <memory>

#include "webview/page_server.h"

namespace cv::webview {

// An httplib server whose accepted connections go through the gate.
// `stop()` of the server ends the accept loop; destroying it closes every
// connection and waits for the workers.
std::unique_ptr<httplib::Server> make_gated_server(const ConnectionLimits& limits);

// From a request handler, on its worker: this request's connection showed
// the secret (its later requests are served first and never capped) or
// was refused (it is closed once the answer is sent).
void trust_this_connection();
void close_this_connection();

}  // namespace cv::webview
