#include "webview/reply.h"

namespace cv::webview {

namespace {
void append_result(std::string& out, const Result<Json>& r) {
    if (r) {
        out += "\"ok\":true,\"value\":";
        json::dump_to(out, *r);
    } else {
        out += "\"ok\":false,\"error\":";
        json::dump_to(out, Json(r.error()));
    }
    out += '}';
}
}  // namespace

std::string invoke_reply(const Result<Json>& r) {
    std::string out = "{";
    append_result(out, r);
    return out;
}

std::string socket_reply(const Json& id, const Result<Json>& r) {
    std::string out = "{\"id\":";
    json::dump_to(out, id);
    out += ',';
    append_result(out, r);
    return out;
}

}  // namespace cv::webview
