#include "service/http.h"

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace cv::service {

struct ConnectionPool {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<ConnectionPool*>(user)->locks[data].lock();
}
void unlock_cb(CURL*, curl_lock_data data, void* user) {
    static_cast<ConnectionPool*>(user)->locks[data].unlock();
}

std::shared_ptr<ConnectionPool> make_pool() {
    global_init();
    auto pool = std::make_shared<ConnectionPool>();
    pool->share = curl_share_init();
    if (!pool->share) return nullptr;
    curl_share_setopt(pool->share, CURLSHOPT_LOCKFUNC, lock_cb);
    curl_share_setopt(pool->share, CURLSHOPT_UNLOCKFUNC, unlock_cb);
    curl_share_setopt(pool->share, CURLSHOPT_USERDATA, pool.get());
    curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // The pools live for the process: never cleaned up, so no request can
    // outlive its share handle at exit.
    return pool;
}

size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

Result<HttpResponse> perform(const HttpClient& client, std::string_view url, bool post,
                             std::string_view content_type, std::string_view body,
                             const HttpHeaders& extra) {
    global_init();
    CURL* curl = curl_easy_init();
    if (!curl) return fail("error building the HTTP client: curl_easy_init failed");
    std::string target(url);
    std::string reply;
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf.data());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    if (!client.user_agent.empty())
        curl_easy_setopt(curl, CURLOPT_USERAGENT, client.user_agent.c_str());
    if (client.connect_timeout.count() > 0)
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(client.connect_timeout.count()));
    if (client.total_timeout.count() > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(client.total_timeout.count()));
    if (!client.use_system_proxy) curl_easy_setopt(curl, CURLOPT_PROXY, "");
    if (client.pool && client.pool->share)
        curl_easy_setopt(curl, CURLOPT_SHARE, client.pool->share);

    curl_slist* headers = nullptr;
    for (const auto& h : extra) headers = curl_slist_append(headers, h.c_str());
    std::string type_header;
    if (post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        type_header = "Content-Type: " + std::string(content_type);
        headers = curl_slist_append(headers, type_header.c_str());
        // No "Expect: 100-continue" round trip for larger bodies.
        headers = curl_slist_append(headers, "Expect:");
    }
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) {
        std::string detail = errbuf[0] ? std::string(errbuf.data()) : curl_easy_strerror(rc);
        return fail("error sending request for url (" + target + "): " + detail);
    }
    return HttpResponse{status, std::move(reply)};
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

}  // namespace cv::service
