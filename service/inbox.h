#pragma once
// The in-app inbox: messages that the service keeps for the signed-in user.
// Nothing is stored, logged or retried; every failure is an empty answer.
// Both calls block for at most 8 s: run them on the blocking pool.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/json.h"

namespace cv::service {

// Posts `body` plus the account token (added last) to api_studio_inbox.php;
// the reply object only when the status is 2xx and its `ok` is true. No
// request without a token.
std::optional<Json> fetch_inbox(Json body);

// The service's `items` unchanged, or [] on any failure.
Json inbox_fetch();
// True when the service confirmed the read marks.
bool inbox_read(const std::vector<int64_t>& ids);

}  // namespace cv::service
