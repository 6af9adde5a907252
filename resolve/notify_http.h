#pragma once
// One blocking HTTP exchange through libcurl, for notify_tg and
// resolve_bridge. Runs on the caller's thread (an async command's task).
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace cv::resolve {

struct HttpExchange {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;                  // sent with POST
    std::string user_agent;            // empty: none
    long connect_timeout_ms = 0;       // 0: libcurl's default
    long total_timeout_ms = 0;         // 0: none
    bool use_system_proxy = true;      // false: never through a proxy
};

struct HttpAnswer {
    long status = 0;
    std::string body;
};

// An error when nothing came back (refused, timed out, ...).
Result<HttpAnswer> http_exchange(const HttpExchange& request);

// application/x-www-form-urlencoded, fields in the given order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace cv::resolve
