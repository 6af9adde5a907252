#pragma once
// Profile photos between the community column and the web service: other
// users' photos fetched as data URLs, the user's own uploaded or cleared.
// Nothing is cached or written. Calls block (the blocking pool).
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace cv::people {

inline constexpr size_t kMaxAvatarDownload = 1'000'000;
inline constexpr size_t kMaxAvatarUpload = 409'600;

// Whether `url` starts with one of the service's avatar addresses
// (byte for byte, case-sensitive).
bool is_avatar_url(std::string_view url);

// "bad", "net", "type", "big", or "data:<type>;base64,<body>".
Result<std::string> people_avatar(const std::string& url);

// A picture of a data URL the upload accepts.
struct AvatarPicture {
    std::string media_type;  // image/png, image/jpeg or image/webp
    std::string bytes;
};
// "bad" for a malformed address, another type or broken base64; "big" past
// kMaxAvatarUpload bytes.
Result<AvatarPicture> parse_avatar_data_url(std::string_view data);

// Uploads `data` (a data URL) or, when it is blank, clears the photo; the
// service's JSON answer, or "bad", "big", "net".
Result<Json> people_avatar_set(const std::string& data);

}  // namespace cv::people
