#include "service/http.h"

#include "net/transfer.h"

namespace cv::service {

namespace {

std::shared_ptr<ConnectionPool> make_pool() {
    return net::make_pool();
}

struct Limits {
    size_t max_body = kMaxReplyBytes;
    bool follow = false;  // redirects, at most 10, never from https to plain http
    bool stop_on_error_status = false;
};

Result<HttpResponse> perform(const HttpClient& client, std::string_view url, bool post,
                             std::string_view content_type, std::string_view body,
                             const HttpHeaders& extra, const Limits& limits = {},
                             bool* too_large = nullptr) {
    net::Request r;
    r.url = std::string(url);
    r.any_encoding = true;
    r.http2 = true;
    r.user_agent = client.user_agent;
    r.connect_timeout = client.connect_timeout;
    r.total_timeout = client.total_timeout;
    r.use_system_proxy = client.use_system_proxy;
    r.pool = client.pool;
    r.headers = extra;
    if (limits.follow) r.redirects = net::Redirects::follow;
    if (post) {
        r.body = std::string(body);
        r.content_type = std::string(content_type);
    }
    auto got = net::fetch(r, net::MemoryRule{limits.max_body, limits.stop_on_error_status});
    if (!got) {
        const net::Error& e = got.error();
        if (e.fault == net::Fault::setup)
            return fail("error building the HTTP client: " + e.detail);
        if (too_large && e.fault == net::Fault::too_large) {
            *too_large = true;
            return HttpResponse{e.status, {}};
        }
        std::string detail =
            e.fault == net::Fault::too_large
                ? "reply larger than " + std::to_string(limits.max_body >> 20) + " MiB"
                : e.detail;
        return fail("error sending request for url (" + r.url + "): " + detail);
    }
    return HttpResponse{got->status, std::move(got->body)};
}

}  // namespace

HttpClient make_client(std::string_view user_agent, std::chrono::milliseconds connect_timeout,
                       std::chrono::milliseconds total_timeout) {
    HttpClient c;
    c.user_agent = std::string(user_agent);
    c.connect_timeout = connect_timeout;
    c.total_timeout = total_timeout;
    return c;
}

HttpClient default_blocking_client() {
    return make_client("", std::chrono::milliseconds(0), std::chrono::seconds(30));
}

HttpClient telemetry_http_client() {
    return make_client(kUserAgent, std::chrono::seconds(5), std::chrono::seconds(15));
}

HttpClient account_http_client(std::chrono::milliseconds total_timeout) {
    return make_client(kUserAgent, std::chrono::seconds(5), total_timeout);
}

const HttpClient& api_http_client() {
    static const HttpClient client = [] {
        HttpClient c = make_client(kUserAgent, std::chrono::seconds(6), std::chrono::seconds(40));
        c.pool = make_pool();
        return c;
    }();
    return client;
}

const HttpClient& direct_http_client() {
    static const HttpClient client = [] {
        HttpClient c = make_client(kUserAgent, std::chrono::seconds(6), std::chrono::seconds(40));
        c.use_system_proxy = false;
        c.pool = make_pool();
        return c;
    }();
    return client;
}

Result<HttpResponse> http_post(const HttpClient& client, std::string_view url,
                               std::string_view content_type, std::string_view body,
                               const HttpHeaders& headers) {
    return perform(client, url, true, content_type, body, headers);
}

Result<HttpResponse> http_get(const HttpClient& client, std::string_view url,
                              const HttpHeaders& headers) {
    return perform(client, url, false, "", "", headers);
}

Result<LimitedResponse> http_get_limited(const HttpClient& client, std::string_view url,
                                         size_t max_body) {
    Limits limits;
    limits.max_body = max_body;
    limits.follow = true;
    limits.stop_on_error_status = true;
    bool too_large = false;
    auto r = perform(client, url, false, "", "", {}, limits, &too_large);
    if (!r) return fail(std::move(r.error()));
    return LimitedResponse{r->status, std::move(r->body), too_large};
}

std::string url_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '*') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string form_encode(const FormFields& fields) {
    std::string out;
    for (const auto& [key, value] : fields) {
        if (!out.empty()) out += '&';
        out += url_encode(key);
        out += '=';
        out += url_encode(value);
    }
    return out;
}

std::shared_ptr<ConnectionPool> make_connection_pool() {
    return make_pool();
}

void join_pool(ConnectionPool& pool, void* curl_handle) {
    net::join_pool(pool, curl_handle);
}

}  // namespace cv::service
