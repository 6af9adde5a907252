#pragma once
// `resolve_bridge`: the effects screen's project panel. Resolve runs
// Workflow Integration plug-ins on Windows and macOS only; on Linux the
// panel goes through the Lua bridge's task channel: "/now" (the project and
// Resolve's page, from the ping), "/page" with {"page": name} and "/save".
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace cv::resolve {

// A path the panel may ask for: "/" then ASCII letters, digits and
// / _ - . ? = & only, never "//".
bool is_bridge_path(std::string_view path);

// {"project", "page"} for "/now", {"page"} for "/page", {"saved"} for
// "/save"; "bad path" for anything else, or the task runner's code
// ("offline", "busy", "no_project", ...). Blocks for the bridge task.
Result<Json> resolve_bridge(const std::string& path, const std::optional<Json>& body);

}  // namespace cv::resolve
