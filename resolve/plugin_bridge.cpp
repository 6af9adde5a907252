#include "resolve/plugin_bridge.h"

#include "core/json_member.h"
#include "resolve/task_runner.h"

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

Result<Json> resolve_bridge(const std::string& path, const std::optional<Json>& body) {
    if (!is_bridge_path(path)) return fail("bad path");
    std::string_view route = std::string_view(path).substr(0, path.find('?'));
    if (route == "/now") {
        auto ping = run_bridge_task("ping", Json::object());
        if (!ping) return fail(ping.error());
        return Json{{"project", json::text_of(*ping, "project")},
                    {"page", json::text_of(*ping, "page")}};
    }
    if (route == "/page") {
        std::string page = body ? json::text_of(*body, "page") : std::string();
        return run_bridge_task("page", Json{{"name", page}});
    }
    if (route == "/save") return run_bridge_task("save", Json::object());
    return fail("bad path");
}

}  // namespace cv::resolve
