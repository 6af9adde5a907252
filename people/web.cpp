#include "people/web.h"

#include <array>
#include <utility>

#include "core/text.h"
#include "service/curl.h"
#include "service/http.h"

namespace cv::people {

namespace {

struct Transfer {
    const service::CurlApi* api = nullptr;
    CURL* curl = nullptr;
    size_t max_body = service::kMaxReplyBytes;
    bool refuse_announced_excess = false;
    bool judge_head = false;  // GETs: status and accept_head before the body
    const std::function<bool(const WebHead&)>* accept_head = nullptr;
    WebHead head;
    bool head_seen = false;
    GetEnd stop = GetEnd::done;
    bool stopped = false;
    std::string body;
};

// Headers of every answer on the way (redirects too): a status line starts
// a new answer, so only the final one's headers stay.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        t.head.content_type.reset();
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string name = to_lower(line.substr(0, colon));
    if (name == "content-type") {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                                  value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        t.head.content_type = std::string(value);
    }
    return n;
}

// Fills the head's status and length; answers false when the transfer must
// stop before the body (then `stop` says why).
bool judge(Transfer& t) {
    if (t.head_seen) return !t.stopped;
    t.head_seen = true;
    t.api->easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.head.status);
    curl_off_t length = -1;
    if (t.api->easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0)
        t.head.length = static_cast<uint64_t>(length);
    if (!t.judge_head) return true;
    if (t.head.status < 200 || t.head.status > 299) {
        t.stop = GetEnd::bad_status;
    } else if (t.accept_head && *t.accept_head && !(*t.accept_head)(t.head)) {
        t.stop = GetEnd::refused;
    } else if (t.refuse_announced_excess && t.head.length && *t.head.length > t.max_body) {
        t.stop = GetEnd::too_large;
    } else {
        return true;
    }
    t.stopped = true;
    return false;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!judge(t)) return 0;
    if (n > t.max_body - t.body.size()) {
        t.stop = GetEnd::too_large;
        t.stopped = true;
        return 0;
    }
    t.body.append(data, n);
    return n;
}

void apply_client(const service::CurlApi& api, CURL* curl, const WebClient& client) {
    api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    api.easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    if (!client.user_agent.empty())
        api.easy_setopt(curl, CURLOPT_USERAGENT, client.user_agent.c_str());
    if (client.connect_timeout.count() > 0)
        api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                        static_cast<long>(client.connect_timeout.count()));
    if (client.total_timeout.count() > 0)
        api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(client.total_timeout.count()));
}

struct Handle {
    const service::CurlApi* api = nullptr;
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
    curl_mime* mime = nullptr;
    Handle() = default;
    Handle(Handle&& o) noexcept
        : api(std::exchange(o.api, nullptr)),
          curl(std::exchange(o.curl, nullptr)),
          headers(std::exchange(o.headers, nullptr)),
          mime(std::exchange(o.mime, nullptr)) {}
    Handle& operator=(Handle&&) = delete;
    ~Handle() {
        if (!api) return;
        if (curl) api->easy_cleanup(curl);
        if (mime) api->mime_free(mime);
        if (headers) api->slist_free_all(headers);
    }
};

Result<Handle> open_handle(const std::string& url, const WebClient& client, Transfer& t,
                           std::array<char, CURL_ERROR_SIZE>& errbuf) {
    std::string why;
    Handle h;
    h.api = service::curl_api(&why);
    if (!h.api) return fail("error building the HTTP client: " + why);
    h.curl = h.api->easy_init();
    if (!h.curl) return fail("error building the HTTP client: curl_easy_init failed");
    t.api = h.api;
    t.curl = h.curl;
    h.api->easy_setopt(h.curl, CURLOPT_URL, url.c_str());
    h.api->easy_setopt(h.curl, CURLOPT_ERRORBUFFER, errbuf.data());
    h.api->easy_setopt(h.curl, CURLOPT_HEADERFUNCTION, on_header);
    h.api->easy_setopt(h.curl, CURLOPT_HEADERDATA, &t);
    h.api->easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, on_body);
    h.api->easy_setopt(h.curl, CURLOPT_WRITEDATA, &t);
    apply_client(*h.api, h.curl, client);
    return h;
}

std::string transfer_error(const Handle& h, CURLcode rc, const std::string& url,
                           const std::array<char, CURL_ERROR_SIZE>& errbuf) {
    return "error sending request for url (" + url +
           "): " + (errbuf[0] ? std::string(errbuf.data()) : h.api->easy_strerror(rc));
}

Result<WebReply> perform_post(Handle& h, Transfer& t, const std::string& url,
                              std::array<char, CURL_ERROR_SIZE>& errbuf) {
    // No "Expect: 100-continue" round trip for larger bodies.
    h.headers = h.api->slist_append(h.headers, "Expect:");
    h.api->easy_setopt(h.curl, CURLOPT_HTTPHEADER, h.headers);
    CURLcode rc = h.api->easy_perform(h.curl);
    if (rc != CURLE_OK) {
        if (t.stop == GetEnd::too_large)
            return fail("error sending request for url (" + url + "): reply too large");
        return fail(transfer_error(h, rc, url, errbuf));
    }
    judge(t);
    return WebReply{t.head, std::move(t.body)};
}

}  // namespace

GetOutcome web_get(const WebGet& request) {
    GetOutcome out;
    Transfer t;
    t.max_body = request.max_body;
    t.refuse_announced_excess = request.refuse_announced_excess;
    t.judge_head = true;
    t.accept_head = &request.accept_head;
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    auto h = open_handle(request.url, request.client, t, errbuf);
    if (!h) {
        out.error = h.error();
        return out;
    }
    h->api->easy_setopt(h->curl, CURLOPT_FOLLOWLOCATION, 1L);
    h->api->easy_setopt(h->curl, CURLOPT_MAXREDIRS, 10L);
    h->api->easy_setopt(h->curl, CURLOPT_REDIR_PROTOCOLS_STR,
                        request.url.starts_with("https://") ? "https" : "http,https");
    CURLcode rc = h->api->easy_perform(h->curl);
    if (t.stopped) {
        out.end = t.stop;
        out.reply.head = t.head;
        return out;
    }
    if (rc != CURLE_OK) {
        out.error = transfer_error(*h, rc, request.url, errbuf);
        return out;
    }
    // An empty body never reached the body callback: judge the head now.
    if (!judge(t)) {
        out.end = t.stop;
        out.reply.head = t.head;
        return out;
    }
    out.end = GetEnd::done;
    out.reply = WebReply{t.head, std::move(t.body)};
    return out;
}

Result<WebReply> web_post(const WebClient& client, std::string_view url,
                          std::string_view content_type, std::string_view body) {
    Transfer t;
    std::string target(url);
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    auto h = open_handle(target, client, t, errbuf);
    if (!h) return fail(std::move(h.error()));
    h->api->easy_setopt(h->curl, CURLOPT_POST, 1L);
    h->api->easy_setopt(h->curl, CURLOPT_POSTFIELDS, body.data());
    h->api->easy_setopt(h->curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    std::string type_header = "Content-Type: " + std::string(content_type);
    h->headers = h->api->slist_append(h->headers, type_header.c_str());
    return perform_post(*h, t, target, errbuf);
}

Result<WebReply> web_post_form(const WebClient& client, std::string_view url,
                               const std::vector<FormPart>& parts) {
    Transfer t;
    std::string target(url);
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    auto h = open_handle(target, client, t, errbuf);
    if (!h) return fail(std::move(h.error()));
    h->mime = h->api->mime_init(h->curl);
    if (!h->mime) return fail("error building the form: curl_mime_init failed");
    for (const auto& p : parts) {
        curl_mimepart* part = h->api->mime_addpart(h->mime);
        if (!part || h->api->mime_name(part, p.name.c_str()) != CURLE_OK ||
            h->api->mime_data(part, p.data.data(), p.data.size()) != CURLE_OK)
            return fail("error building the form part " + p.name);
        if (!p.filename.empty() && h->api->mime_filename(part, p.filename.c_str()) != CURLE_OK)
            return fail("error building the form part " + p.name);
        if (!p.content_type.empty() && h->api->mime_type(part, p.content_type.c_str()) != CURLE_OK)
            return fail("error building the form part " + p.name);
    }
    h->api->easy_setopt(h->curl, CURLOPT_MIMEPOST, h->mime);
    return perform_post(*h, t, target, errbuf);
}

}  // namespace cv::people
