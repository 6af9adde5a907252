#include "cloud/fetch.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "core/text.h"
#include "net/transfer.h"

namespace cv {

namespace {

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
    net::Request r;
    r.url = request.url;
    r.headers = request.headers;
    r.total_timeout = request.timeout;
    if (request.progress)
        r.progress = [&](uint64_t done, uint64_t total) { request.progress(done, total); };
    CloudReply reply;
    auto keep_head = [&](const net::Reply& head) {
        reply.status = head.status;
        reply.headers = head.headers;
    };
    net::Result<net::Reply> got;
    if (request.sink) {
        got = net::transfer(
            r, [&](const net::Reply& head, std::string_view bytes) -> std::optional<net::Error> {
                keep_head(head);
                if (request.sink(reply, bytes)) return std::nullopt;
                return net::Error{net::Fault::cancelled, head.status, "stopped"};
            });
    } else {
        got = net::fetch(r, net::MemoryRule{max_body});
    }
    if (!got) {
        if (got.error().fault == net::Fault::cancelled && stop_reason && !stop_reason->empty())
            return fail(*stop_reason);
        std::string detail = got.error().fault == net::Fault::too_large
                                 ? "reply larger than " + std::to_string(max_body) + " bytes"
                                 : got.error().detail;
        if (got.error().fault == net::Fault::setup)
            return fail("error building the HTTP client: " + detail);
        return fail("error sending request for url (" + request.url + "): " + detail);
    }
    keep_head(*got);
    reply.body = std::move(got->body);
    return reply;
}

std::string body_text(const CloudReply& reply) {
    auto charset = charset_of(reply.header("content-type"));
    if (charset.empty() || charset == "utf-8" || charset == "utf8") return utf8_lossy(reply.body);
    if (auto text = convert_to_utf8(reply.body, charset)) return *text;
    return utf8_lossy(reply.body);
}

}  // namespace cv
