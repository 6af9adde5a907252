#pragma once
// The cloud library's GET requests: the manifest (with its ETag) and the
// library files (streamed to disk, resumed by range). Each call builds its
// own libcurl handle with only the settings the caller names: no user agent,
// no connection pool. Blocks; call it from the blocking pool or a thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace cv {

struct CloudReply {
    long status = 0;
    // Header names lower-cased; a repeated header keeps its last value.
    std::map<std::string, std::string> headers;
    std::string body;  // only without a sink
    std::string header(std::string_view lower_name) const;
};

struct CloudGet {
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::chrono::milliseconds timeout{0};
    // Body bytes as they arrive, with the answer's status and headers so
    // far; answering false stops the transfer (then the call fails with the
    // reason the sink left in `stop_reason`, when it left one).
    std::function<bool(const CloudReply& head, std::string_view bytes)> sink;
    // Received bytes and the announced length (0 when none), now and then.
    std::function<void(uint64_t done, uint64_t total)> progress;
};

// Fails only when no complete answer arrived (connection, time-out, a body
// shorter than announced, a sink that stopped); every status is an answer.
// Without a sink the body is kept, up to `max_body` bytes.
Result<CloudReply> cloud_get(const CloudGet& request, size_t max_body = size_t(64) << 20,
                             std::string* stop_reason = nullptr);

// Text of a body by the charset its content type names (UTF-8 when none);
// bytes that do not decode become U+FFFD.
std::string body_text(const CloudReply& reply);

}  // namespace cv
