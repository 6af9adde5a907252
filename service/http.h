#pragma once
// HTTP client profiles on libcurl. A client is a plain description (user
// agent, time-outs, proxy use) plus an optional connection pool; every
// request builds its own curl handle from it, so a client may be shared by
// threads. The system proxy comes from the environment (http_proxy,
// https_proxy, no_proxy), as libcurl reads it.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace cv::service {

inline constexpr const char* kUserAgent = "CorvantaApp/1.0";

}  // namespace cv::service
namespace cv::net {
struct Pool;
}
namespace cv::service {

using ConnectionPool = net::Pool;  // shared connections and DNS cache of one client

struct HttpClient {
    std::string user_agent;                        // empty: no User-Agent header
    std::chrono::milliseconds connect_timeout{0};  // 0: the library's default
    std::chrono::milliseconds total_timeout{0};    // 0: no limit
    bool use_system_proxy = true;
    std::shared_ptr<ConnectionPool> pool;  // null: a fresh connection per request
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// A client with the user agent and the two time-outs (connect 0 = default).
HttpClient make_client(std::string_view user_agent, std::chrono::milliseconds connect_timeout,
                       std::chrono::milliseconds total_timeout);
// The library's default blocking client: no user agent, 30 s in total.
HttpClient default_blocking_client();
// Ping, analytics, error reports: connect 5 s, total 15 s.
HttpClient telemetry_http_client();
// Log-ins and account calls: connect 5 s and the caller's total time-out.
HttpClient account_http_client(std::chrono::milliseconds total_timeout);
// One client for the whole process (connect 6 s, total 40 s) whose requests
// share a connection pool. Built at first use.
const HttpClient& api_http_client();
// Like api_http_client but never through a proxy (local or direct hosts).
const HttpClient& direct_http_client();

// A pool of its own for code that drives its own curl handles, and the
// call that makes such a handle (a CURL*) share the pool's connections, DNS
// cache and TLS sessions, so a second request to a host skips the
// handshakes.
std::shared_ptr<ConnectionPool> make_connection_pool();
void join_pool(ConnectionPool& pool, void* curl_handle);

// Request headers beyond the ones the client sets, each "Name: value".
using HttpHeaders = std::vector<std::string>;

// No reply of the web service comes near this; a larger one is cut off and
// fails like a lost connection, so a hostile or broken host cannot fill memory.
inline constexpr size_t kMaxReplyBytes = size_t(16) << 20;

// POST `body` with the given content type. Fails only when no complete
// answer arrived (connection, TLS, time-out, a reply past kMaxReplyBytes);
// any status is a response.
Result<HttpResponse> http_post(const HttpClient& client, std::string_view url,
                               std::string_view content_type, std::string_view body,
                               const HttpHeaders& headers = {});
Result<HttpResponse> http_get(const HttpClient& client, std::string_view url,
                              const HttpHeaders& headers = {});

// A download with its own bound: reading stops as soon as the body passes
// `max_body` bytes (then `too_large`, with no body), a final status outside
// 2xx is answered without its body, and redirects are followed (at most 10;
// from an https address only to https). Fails like http_get otherwise.
struct LimitedResponse {
    long status = 0;
    std::string body;
    bool too_large = false;
};
Result<LimitedResponse> http_get_limited(const HttpClient& client, std::string_view url,
                                         size_t max_body);

using FormFields = std::vector<std::pair<std::string, std::string>>;
// application/x-www-form-urlencoded, pairs in the given order.
std::string form_encode(const FormFields& fields);
std::string url_encode(std::string_view text);

// What the user reads when the service is out of reach or answered
// something that does not decode (the details go to the log); the pages show
// the same sentences for such errors (frontend/src/lib/error_text.ts).
inline constexpr const char* kServiceUnreachable = "Нет связи с сервисом — проверьте интернет";
inline constexpr const char* kServiceBadReply =
    "Сервис ответил что-то неожиданное — попробуйте позже";

inline constexpr const char* kFormType = "application/x-www-form-urlencoded";
inline constexpr const char* kJsonType = "application/json";

}  // namespace cv::service
