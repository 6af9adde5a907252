#pragma once
// The bytes of one catalogue font file: straight from its `url`, or out of
// the ZIP archive at `zip_url` (kept in the font cache so the family's other
// files cost no second download), bounded and checked against its digest.
// Failures are short codes the callers pass on: "bad_url", "net", "http_<n>",
// "bad_file", "bad_zip", "no_in_zip", "bad_sha".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "service/http.h"

namespace cv::fonts {

namespace fs = std::filesystem;

inline constexpr size_t kMaxFontBytes = size_t(40) << 20;
inline constexpr size_t kMaxArchiveBytes = size_t(150) << 20;
inline constexpr size_t kMinDownloadBytes = 64;

// The fonts subsystem's one client: its user agent, 15 s to connect, 120 s
// per request in all.
const service::HttpClient& fonts_http_client();

// Addresses must be https; plain http only to this machine's loopback
// (the test hosts), which nothing on the network can see or change.
bool allowed_font_address(std::string_view url);

// GET bounded by `limit`: past it (while reading) or under 64 bytes
// "bad_file"; a status outside 2xx "http_<status>"; no answer "net".
Result<std::string> download_limited(std::string_view url, size_t limit);

// The verified bytes of the file a `CatalogFile` record names.
Result<std::string> fetch_font_file(const Json& record);

// One member of an archive held in memory, matched exactly, then ignoring
// ASCII case with "\" read as "/". Both its declared size and what it
// inflates to are bounded by kMaxFontBytes.
Result<std::string> extract_zip_entry(std::string archive, std::string zip_path);

// `expected` empty: no check; else the digest in hex, any letter case.
Status check_font_sha256(std::string_view data, std::string_view expected);
std::string sha256_hex(std::string_view data);

// The local name of a font file: family and style reduced to ASCII letters,
// digits, "-" and "_", and the address's extension (.ttf or .otf); none for
// another extension or a name that cannot be a file name.
std::optional<std::string> font_file_name(std::string_view family, std::string_view style,
                                          std::string_view address);

// Writes through a temporary file beside the target, unique to this write,
// then renames it over the target. The folder must exist. Errors: the
// system's text.
Status write_file_atomic(const fs::path& target, std::string_view data);

// The archive copy's path in the font cache for an archive address.
std::optional<fs::path> archive_copy_path(std::string_view zip_url);

}  // namespace cv::fonts
