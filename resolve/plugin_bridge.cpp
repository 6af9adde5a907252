#include "resolve/plugin_bridge.h"

#include <chrono>

#include "core/files.h"
#include "service/http.h"

namespace cv::resolve {

bool is_bridge_path(std::string_view path) {
    if (!path.starts_with("/") || path.starts_with("//")) return false;
    for (char c : path) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  std::string_view("/_-.?=&").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

Result<Json> resolve_bridge(const std::optional<std::filesystem::path>& app_data,
                            const std::string& path, const std::optional<Json>& body) {
    if (!is_bridge_path(path)) return fail("bad path");
    if (!app_data) return fail("offline");
    auto text = read_file(*app_data / "resolve_bridge.json");
    if (!text) return fail("offline");
    auto info = json::decode_text<ResolveBridgeInfo>(*text);
    if (!info) return fail("offline");
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // A plug-in that has not written for 7 s is gone (or crashed).
    if (now >= 0 && static_cast<uint64_t>(now) >= info->at + 7) return fail("offline");

    // The plug-in listens on loopback: never through a proxy.
    static const service::HttpClient client = [] {
        auto c = service::make_client("", std::chrono::milliseconds(0), std::chrono::seconds(8));
        c.use_system_proxy = false;
        return c;
    }();
    const std::string url = "http://127.0.0.1:" + std::to_string(info->port) + path;
    const service::HttpHeaders headers = {"X-CV-Token: " + info->token};
    auto answer = body && !body->is_null() ? service::http_post(client, url, service::kJsonType,
                                                                json::dump(*body), headers)
                                           : service::http_get(client, url, headers);
    if (!answer) return fail("offline");
    auto value = json::parse(answer->body);
    if (!value) return fail("error decoding response body: " + value.error());
    Json reply = json::without_marks(*value);
    if (answer->status >= 200 && answer->status <= 299) return reply;
    if (reply.is_object()) {
        auto it = reply.find("error");
        if (it != reply.end() && it->is_string()) return fail(it->get<std::string>());
    }
    return fail("ошибка моста");
}

}  // namespace cv::resolve
