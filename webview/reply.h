#pragma once
// The reply frames of a command call, serialised once: the value is written
// straight into the frame (no copy of it into a wrapper object first), and
// the frame is then moved to the connection. A reply of 100,000 listing rows
// costs what writing its text costs.
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace cv::webview {

// HTTP: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
std::string invoke_reply(const Result<Json>& r);

// The pages' socket: {"id":…,"ok":true,"value":…} or {"id":…,"ok":false,"error":"…"}.
std::string socket_reply(const Json& id, const Result<Json>& r);

}  // namespace cv::webview
