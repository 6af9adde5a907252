#pragma once
// `resolve_bridge`: a pass-through from the front end to the Workflow
// Integration plug-in's local server, whose port and token the plug-in
// publishes in resolve_bridge.json of the app data folder every 2 seconds.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace cv::resolve {

// The program's reading of resolve_bridge.json.
struct ResolveBridgeInfo {
    uint16_t port = 0;
    std::string token;
    uint64_t at = 0;  // Unix seconds of the plug-in's last write
};
inline auto json_record(ResolveBridgeInfo*) {
    using namespace json;
    using R = ResolveBridgeInfo;
    return record<R>("ResolveBridgeInfo", field("port", &R::port, required),
                     field("token", &R::token, required), field("at", &R::at, required));
}

// A path the plug-in may be asked for: "/" then ASCII letters, digits and
// / _ - . ? = & only, never "//".
bool is_bridge_path(std::string_view path);

// The plug-in's JSON answer, or "bad path", "offline", the plug-in's
// `error` text, "ошибка моста" or the HTTP client's text. Blocks for the
// exchange (at most 8 s).
Result<Json> resolve_bridge(const std::optional<std::filesystem::path>& app_data,
                            const std::string& path, const std::optional<Json>& body);

}  // namespace cv::resolve
