#include "cloud/fetch.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "core/text.h"
#include "service/curl.h"

namespace cv {

namespace {

struct Transfer {
    const CloudGet* request = nullptr;
    CloudReply reply;
    size_t max_body = 0;
    bool too_large = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // A new status line (after a redirect or "100 Continue") starts afresh.
    if (line.starts_with("HTTP/")) {
        t.reply.headers.clear();
        auto sp = line.find(' ');
        if (sp != std::string_view::npos)
            t.reply.status = std::atol(std::string(line.substr(sp + 1, 3)).c_str());
        return size * count;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name = to_lower(trim_ascii(line.substr(0, colon)));
        t.reply.headers[name] = std::string(trim_ascii(line.substr(colon + 1)));
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t.request->sink) return t.request->sink(t.reply, std::string_view(data, n)) ? n : 0;
    if (n > t.max_body - t.reply.body.size()) {
        t.too_large = true;
        return 0;
    }
    t.reply.body.append(data, n);
    return n;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.request->progress && now > 0)
        t.request->progress(static_cast<uint64_t>(now), static_cast<uint64_t>(total));
    return 0;
}

std::string charset_of(const std::string& content_type) {
    auto lower = to_lower(content_type);
    auto at = lower.find("charset=");
    if (at == std::string::npos) return "";
    auto value = lower.substr(at + 8);
    auto end = value.find(';');
    if (end != std::string::npos) value.resize(end);
    value = std::string(trim_ascii(value));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

// Another charset through iconv; "?" for what it cannot convert.
std::optional<std::string> convert_to_utf8(const std::string& bytes, const std::string& charset) {
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    std::array<char, 4096> buf;
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    while (in_left > 0) {
        char* o = buf.data();
        size_t o_left = buf.size();
        size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buf.data(), buf.size() - o_left);
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            out += "\xEF\xBF\xBD";
            ++in;
            --in_left;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string CloudReply::header(std::string_view lower_name) const {
    auto it = headers.find(std::string(lower_name));
    return it == headers.end() ? std::string() : it->second;
}

Result<CloudReply> cloud_get(const CloudGet& request, size_t max_body, std::string* stop_reason) {
    std::string why;
    const service::CurlApi* api = service::curl_api(&why);
    if (!api) return fail("error building the HTTP client: " + why);
    CURL* curl = api->easy_init();
    if (!curl) return fail("error building the HTTP client: curl_easy_init failed");
    Transfer t;
    t.request = &request;
    t.max_body = max_body;
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    api->easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf.data());
    api->easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    api->easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    api->easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    api->easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    api->easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    api->easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (request.timeout.count() > 0)
        api->easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_slist* headers = nullptr;
    for (const auto& h : request.headers) headers = api->slist_append(headers, h.c_str());
    if (headers) api->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    CURLcode rc = api->easy_perform(curl);
    api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.reply.status);
    api->slist_free_all(headers);
    api->easy_cleanup(curl);
    if (rc != CURLE_OK) {
        if (rc == CURLE_WRITE_ERROR && stop_reason && !stop_reason->empty())
            return fail(*stop_reason);
        std::string detail = t.too_large
                                 ? "reply larger than " + std::to_string(max_body) + " bytes"
                             : errbuf[0] ? std::string(errbuf.data())
                                         : api->easy_strerror(rc);
        return fail("error sending request for url (" + request.url + "): " + detail);
    }
    return t.reply;
}

std::string body_text(const CloudReply& reply) {
    auto charset = charset_of(reply.header("content-type"));
    if (charset.empty() || charset == "utf-8" || charset == "utf8") return utf8_lossy(reply.body);
    if (auto text = convert_to_utf8(reply.body, charset)) return *text;
    return utf8_lossy(reply.body);
}

}  // namespace cv
