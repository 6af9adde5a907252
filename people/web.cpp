#include "people/web.h"

#include <utility>

#include "core/text.h"
#include "net/transfer.h"
#include "service/http.h"

namespace cv::people {

namespace {

net::Request request_of(const std::string& url, const WebClient& client) {
    net::Request r;
    r.url = url;
    r.any_encoding = true;
    r.http2 = true;
    r.user_agent = client.user_agent;
    r.connect_timeout = client.connect_timeout;
    r.total_timeout = client.total_timeout;
    return r;
}

WebHead head_of(const net::Reply& reply) {
    WebHead head;
    head.status = reply.status;
    if (auto it = reply.headers.find("content-type"); it != reply.headers.end())
        head.content_type = it->second;
    head.length = reply.length;
    return head;
}

std::string error_text(const net::Error& e, const std::string& url) {
    if (e.fault == net::Fault::setup) return "error building the HTTP client: " + e.detail;
    if (e.fault == net::Fault::too_large)
        return "error sending request for url (" + url + "): reply too large";
    return "error sending request for url (" + url + "): " + e.detail;
}

Result<WebReply> post(net::Request r) {
    auto got = net::fetch(r, net::MemoryRule{service::kMaxReplyBytes});
    if (!got) return fail(error_text(got.error(), r.url));
    return WebReply{head_of(*got), std::move(got->body)};
}

}  // namespace

GetOutcome web_get(const WebGet& request) {
    GetOutcome out;
    net::Request r = request_of(request.url, request.client);
    r.redirects = net::Redirects::follow;
    // The final answer's head is judged before any body byte: its status,
    // the caller's look, an announced length past the bound.
    std::optional<GetEnd> stop;
    auto judge = [&](const WebHead& head) -> std::optional<GetEnd> {
        if (head.status < 200 || head.status > 299) return GetEnd::bad_status;
        if (request.accept_head && !request.accept_head(head)) return GetEnd::refused;
        if (request.refuse_announced_excess && head.length && *head.length > request.max_body)
            return GetEnd::too_large;
        return std::nullopt;
    };
    std::string body;
    bool judged = false;
    auto got = net::transfer(
        r, [&](const net::Reply& reply, std::string_view bytes) -> std::optional<net::Error> {
            if (!judged) {
                judged = true;
                out.reply.head = head_of(reply);
                if ((stop = judge(out.reply.head))) return net::Error{net::Fault::cancelled};
            }
            if (bytes.size() > request.max_body - body.size()) {
                stop = GetEnd::too_large;
                return net::Error{net::Fault::too_large};
            }
            body.append(bytes);
            return std::nullopt;
        });
    if (stop) {
        out.end = *stop;
        return out;
    }
    if (!got) {
        out.error = error_text(got.error(), request.url);
        return out;
    }
    out.reply.head = head_of(*got);
    // An empty body never reached the sink: judge the head now.
    if (!judged)
        if (auto end = judge(out.reply.head)) {
            out.end = *end;
            return out;
        }
    out.end = GetEnd::done;
    out.reply.body = std::move(body);
    return out;
}

Result<WebReply> web_post(const WebClient& client, std::string_view url,
                          std::string_view content_type, std::string_view body) {
    net::Request r = request_of(std::string(url), client);
    r.body = std::string(body);
    r.content_type = std::string(content_type);
    return post(std::move(r));
}

Result<WebReply> web_post_form(const WebClient& client, std::string_view url,
                               const std::vector<FormPart>& parts) {
    net::Request r = request_of(std::string(url), client);
    for (const auto& p : parts) r.form.push_back({p.name, p.data, p.filename, p.content_type});
    return post(std::move(r));
}

}  // namespace cv::people
