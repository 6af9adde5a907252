#include "resolve/notify_http.h"

#include "service/curl.h"
#include "service/http.h"

namespace cv::resolve {

namespace {

// The web service's replies have the shared client's bound: past it the
// transfer stops (libcurl fails it as a write error).
size_t collect(char* data, size_t size, size_t count, void* user) {
    auto& body = *static_cast<std::string*>(user);
    const size_t n = size * count;
    if (n > service::kMaxReplyBytes - body.size()) return 0;
    body.append(data, n);
    return n;
}

}  // namespace

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
    static const char* hex = "0123456789ABCDEF";
    auto encode = [](const std::string& s) {
        std::string out;
        for (unsigned char c : s) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '*') {
                out += static_cast<char>(c);
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 0x0f];
            }
        }
        return out;
    };
    std::string body;
    for (const auto& [key, value] : fields) {
        if (!body.empty()) body += '&';
        body += encode(key) + "=" + encode(value);
    }
    return body;
}

Result<HttpAnswer> http_exchange(const HttpExchange& request) {
    std::string why;
    const service::CurlApi* api = service::curl_api(&why);
    if (!api) return fail(why);
    CURL* curl = api->easy_init();
    if (!curl) return fail("HTTP client could not be built");
    HttpAnswer answer;
    char error[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    for (const auto& h : request.headers) headers = api->slist_append(headers, h.c_str());

    api->easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    api->easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    api->easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    api->easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    if (headers) api->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (!request.user_agent.empty())
        api->easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
    if (request.connect_timeout_ms > 0)
        api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
    if (request.total_timeout_ms > 0)
        api->easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.total_timeout_ms);
    if (!request.use_system_proxy) api->easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (request.method == "POST") {
        api->easy_setopt(curl, CURLOPT_POST, 1L);
        api->easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
        api->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    }

    CURLcode code = api->easy_perform(curl);
    if (code == CURLE_OK) api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    api->slist_free_all(headers);
    api->easy_cleanup(curl);
    if (code != CURLE_OK) return fail(error[0] ? std::string(error) : api->easy_strerror(code));
    return answer;
}

}  // namespace cv::resolve
