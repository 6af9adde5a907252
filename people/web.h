#pragma once
// The community's own requests: every call builds a fresh client with its
// own user agent and time-outs (no pool, nothing kept between calls), and
// every body is bounded while it is read. Calls block (the blocking pool).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace cv::people {

struct WebClient {
    std::string user_agent = "CorvantaApp/1.0";
    std::chrono::milliseconds connect_timeout{0};  // 0: the library's default
    std::chrono::milliseconds total_timeout{0};    // 0: no limit
};

// The final answer's status line and the headers the callers look at.
struct WebHead {
    long status = 0;
    std::optional<std::string> content_type;  // the value as sent, untrimmed inside
    std::optional<uint64_t> length;           // an announced Content-Length
};

struct WebReply {
    WebHead head;
    std::string body;
};

enum class GetEnd {
    done,        // a 2xx answer read whole
    bad_status,  // the final status is outside 2xx; its body is not read
    refused,     // accept_head said no; the body is not read
    too_large,   // the body (or its announced length) passed max_body
    failed,      // no complete answer: connection, time-out, a broken body
};

struct WebGet {
    std::string url;
    WebClient client;
    size_t max_body = 0;
    // Looked at once the final answer's head is in, before any body byte.
    std::function<bool(const WebHead&)> accept_head;
    // Stop at once when the answer announces more than max_body.
    bool refuse_announced_excess = false;
};

struct GetOutcome {
    GetEnd end = GetEnd::failed;
    WebReply reply;
    std::string error;  // for failed
};

// One GET of the address as given (no header of our own beyond the user
// agent); redirects are followed, from https only to https.
GetOutcome web_get(const WebGet& request);

// A POST answered with its status and body (at most service::kMaxReplyBytes;
// more fails like a lost connection). Fails only without a complete answer.
Result<WebReply> web_post(const WebClient& client, std::string_view url,
                          std::string_view content_type, std::string_view body);

// One part of a multipart/form-data body: a text field, or a file when
// `filename` is set.
struct FormPart {
    std::string name;
    std::string data;
    std::string filename;
    std::string content_type;
};
Result<WebReply> web_post_form(const WebClient& client, std::string_view url,
                               const std::vector<FormPart>& parts);

}  // namespace cv::people
