#pragma once
// The emoji endpoint of the web service ("/api_studio_emoji.php"): the JSON
// actions, the catalogue and pack caches, and the asset downloads with
// their own bounds. Calls block (the blocking pool).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::emoji {

namespace fs = std::filesystem;

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// A JSON action: the reply's value, or "net", "server", "http_<status>" or
// one of the error-form codes "no_pack", "telegram", "bad_name", "slow". A
// reply outside 2xx is a failure whatever its body (the error form's code
// when it carries one, else "http_<status>").
Result<Json> emoji_api_call(const QueryPairs& pairs);

// 2 to 64 bytes: an ASCII letter, then ASCII letters, digits and "_".
bool is_valid_pack_name(std::string_view name);
// 6 to 40 bytes of ASCII letters, digits, "-" and "_".
bool is_valid_item_id(std::string_view id);

// The whole file as one JSON value; none when missing, unreadable, not
// UTF-8 or not JSON.
std::optional<Json> read_json_cache(const fs::path& file);

// The catalogue, fetched on every call; the last good copy answers when
// the service fails.
Result<Json> emoji_catalog();
// A pack's record; a cached copy younger than 6 hours answers unless
// `fresh`, any cached copy answers when the service fails.
Result<Json> emoji_pack(const std::string& name, bool fresh);

inline constexpr size_t kMaxAssetBytes = 3'145'728;
inline constexpr size_t kMaxLottieBytes = 8'388'608;

// The cached file of an item ("tgs", "webp" or "webm"), downloaded once.
Result<fs::path> fetch_emoji_asset(const std::string& pack, const std::string& id,
                                   const std::string& kind);
// The sticker's Lottie text.
Result<std::string> emoji_tgs(const std::string& pack, const std::string& id);
// The cached file's path as text.
Result<std::string> emoji_file(const std::string& pack, const std::string& id,
                               const std::string& kind);

// Gzip (RFC 1952) text of at most `limit` bytes; none when the stream is
// damaged or unpacks past the limit.
std::optional<std::string> gunzip_limited(std::string_view bytes, size_t limit);

}  // namespace cv::emoji
