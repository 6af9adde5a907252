#include "service/http.h"

#include <array>
#include <mutex>

#include "service/curl.h"

namespace cv::service {

struct ConnectionPool {
    std::once_flag made;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

namespace {

void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<ConnectionPool*>(user)->locks[data].lock();
}
void unlock_cb(CURL*, curl_lock_data data, void* user) {
    static_cast<ConnectionPool*>(user)->locks[data].unlock();
}

// The share handle is made at the pool's first request, so building a
// client never loads libcurl.
CURLSH* pool_share(ConnectionPool& pool, const CurlApi& api) {
    std::call_once(pool.made, [&] {
        CURLSH* share = api.share_init();
        if (!share) return;
        api.share_setopt(share, CURLSHOPT_LOCKFUNC, lock_cb);
        api.share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_cb);
        api.share_setopt(share, CURLSHOPT_USERDATA, &pool);
        api.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        api.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        api.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        pool.share = share;
    });
    return pool.share;
}

std::shared_ptr<ConnectionPool> make_pool() {
    // The pools live for the process: never cleaned up, so no request can
    // outlive its share handle at exit.
    return std::make_shared<ConnectionPool>();
}

// The reply so far; a reply past kMaxReplyBytes stops the transfer (libcurl
// then fails it as a write error) instead of growing without end.
struct Reply {
    std::string body;
    size_t limit = kMaxReplyBytes;
    bool too_large = false;
    // Limited downloads: a status outside 2xx stops before its body is read.
    CURL* curl = nullptr;
    const CurlApi* api = nullptr;
    bool status_only = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
    auto& reply = *static_cast<Reply*>(user);
    const size_t n = size * count;
    if (reply.curl && reply.body.empty()) {
        long status = 0;
        reply.api->easy_getinfo(reply.curl, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) {
            reply.status_only = true;
            return 0;
        }
    }
    if (n > reply.limit - reply.body.size()) {
        reply.too_large = true;
        return 0;
    }
    reply.body.append(data, n);
    return n;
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
    std::string why;
    const CurlApi* api = curl_api(&why);
    if (!api) return fail("error building the HTTP client: " + why);
    CURL* curl = api->easy_init();
    if (!curl) return fail("error building the HTTP client: curl_easy_init failed");
    std::string target(url);
    Reply reply;
    reply.limit = limits.max_body;
    if (limits.stop_on_error_status) {
        reply.curl = curl;
        reply.api = api;
    }
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    api->easy_setopt(curl, CURLOPT_URL, target.c_str());
    api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf.data());
    api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    api->easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    api->easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    api->easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    if (!client.user_agent.empty())
        api->easy_setopt(curl, CURLOPT_USERAGENT, client.user_agent.c_str());
    if (client.connect_timeout.count() > 0)
        api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(client.connect_timeout.count()));
    if (client.total_timeout.count() > 0)
        api->easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(client.total_timeout.count()));
    if (!client.use_system_proxy) api->easy_setopt(curl, CURLOPT_PROXY, "");
    if (limits.follow) {
        api->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        api->easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        api->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR,
                         target.starts_with("https://") ? "https" : "http,https");
    }
    if (client.pool)
        if (CURLSH* share = pool_share(*client.pool, *api))
            api->easy_setopt(curl, CURLOPT_SHARE, share);

    curl_slist* headers = nullptr;
    for (const auto& h : extra) headers = api->slist_append(headers, h.c_str());
    std::string type_header;
    if (post) {
        api->easy_setopt(curl, CURLOPT_POST, 1L);
        api->easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        api->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        type_header = "Content-Type: " + std::string(content_type);
        headers = api->slist_append(headers, type_header.c_str());
        // No "Expect: 100-continue" round trip for larger bodies.
        headers = api->slist_append(headers, "Expect:");
    }
    if (headers) api->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    CURLcode rc = api->easy_perform(curl);
    long status = 0;
    api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    api->slist_free_all(headers);
    api->easy_cleanup(curl);
    if (reply.status_only) return HttpResponse{status, {}};
    if (too_large && reply.too_large) {
        *too_large = true;
        return HttpResponse{status, {}};
    }
    if (rc != CURLE_OK) {
        std::string detail = reply.too_large
                                 ? "reply larger than " + std::to_string(reply.limit >> 20) + " MiB"
                             : errbuf[0] ? std::string(errbuf.data())
                                         : api->easy_strerror(rc);
        return fail("error sending request for url (" + target + "): " + detail);
    }
    return HttpResponse{status, std::move(reply.body)};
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
    const CurlApi* api = curl_api();
    if (!api || !curl_handle) return;
    if (CURLSH* share = pool_share(pool, *api)) api->easy_setopt(curl_handle, CURLOPT_SHARE, share);
}

}  // namespace cv::service
