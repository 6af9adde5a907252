#pragma once
// The update manifest: where it lives, how it is read, how versions compare
// and which download addresses are trusted, and the check the page runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::update {

struct WinUpd {
    std::string version;
    std::string notes;
    std::string url;
    std::string signature;
};
inline auto json_record(WinUpd*) {
    using namespace json;
    return record<WinUpd>("WinUpd", field("version", &WinUpd::version, required),
                          field("notes", &WinUpd::notes), field("url", &WinUpd::url, required),
                          field("signature", &WinUpd::signature, required));
}

// What upd_check answers when a newer release exists.
struct UpdateInfo {
    std::string version;
    std::string body;
};
inline auto json_record(UpdateInfo*) {
    using namespace json;
    return record<UpdateInfo>("UpdateInfo", field("version", &UpdateInfo::version),
                              field("body", &UpdateInfo::body));
}

// The service base + "/updates/studio_linux.json" (this build's releases),
// and the folder every installer address must lie in: up to the last "/".
std::string manifest_url();
std::string manifest_folder();

// Strict reading: all four values strings (null refused), a repeated key,
// trailing text or a byte-order mark refused; other keys ignored.
// Fails with "bad_list".
Result<WinUpd> parse_update_manifest(std::string_view body);

// One GET of the manifest (15 s in all, "Cache-Control: no-cache", nothing
// that identifies the user). Fails with "net", "none" or "bad_list".
Result<WinUpd> fetch_update_manifest();

// Leading lower-case "v"s dropped, split at "." and "-"; a segment that is
// not a plain number (an optional "+" allowed) or does not fit counts as 0.
std::vector<uint64_t> parse_version(std::string_view text);
// a newer than b, position by position, missing places as 0.
bool version_newer(std::string_view a, std::string_view b);
// A URL path as a server may resolve it: "%2e", "%2f", "%5c" and "%25"
// decoded (again and again), backslashes taken for slashes, empty and "."
// segments dropped, ".." taking back the one before; a trailing "/" kept.
std::string normalized_url_path(std::string_view path);
// The address has manifest_folder()'s scheme and authority byte for byte,
// and its path, normalised, names something inside the folder's.
bool update_url_allowed(std::string_view url);

// The manifest's release when it is newer than this program, else none.
Result<std::optional<UpdateInfo>> upd_check();

}  // namespace cv::update
