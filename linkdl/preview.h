#pragma once
// The local preview of a probed link: a small HTTP/1.1 server on 127.0.0.1
// whose addresses "/p/<token>/<key>" the front end's video element plays.
// Each request is answered by fetching the chosen format from the site with
// the headers yt-dlp reported for it, ranges passed on and the bytes
// streamed back; an address that expired (403, 410) is probed again once.
// The token is random per run, so no other local user or page can use it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/json.h"
#include "core/result.h"
#include "linkdl/formats.h"
#include "linkdl/http.h"

namespace cv::linkdl {

// A directly fetched MP4 (no playlist protocol) with H.264 or unnamed video.
bool is_progressive_mp4(const LinkFormat& f);

struct PreviewChoice {
    LinkFormat format;
    bool audio = false;  // the format carries sound
};
// Progressive MP4 with AAC (or unnamed) sound first, else H.264 without
// sound; the largest of at most 480 lines, else the smallest of at most 1080.
std::optional<PreviewChoice> pick_preview_format(const Json& probe);

// The header pairs sent upstream: text values, without host, range,
// connection and accept-encoding in any case, names as written.
HeaderPairs forwarded_preview_headers(const Json& http_headers);

// Registers (replaces) the address and headers of a key's preview.
void preview_upstream(const std::string& key, const LinkFormat& f, const std::string& page_url);

struct PreviewProxy {
    uint16_t port = 0;
    std::string token;  // 32 lower-case hex digits
};
// Starts the listener the first time; later calls answer the same pair.
Result<PreviewProxy> ensure_preview_proxy();

// Bounds of the proxy; tests shorten them.
struct PreviewLimits {
    std::chrono::milliseconds receive_timeout{30'000};
    std::chrono::milliseconds send_timeout{30'000};  // a stalled player frees its slot
    std::chrono::seconds reprobe_gap{30};
    size_t max_connections = 64;  // beyond: "503 Service Unavailable"
};
void set_preview_limits(PreviewLimits limits);

struct LinkPreview {
    std::string url;
    uint32_t w = 0;
    uint32_t h = 0;
    bool audio = false;
};
inline auto json_record(LinkPreview*) {
    using namespace cv::json;
    using P = LinkPreview;
    return record<P>("LinkPreview", field("url", &P::url), field("w", &P::w), field("h", &P::h),
                     field("audio", &P::audio));
}

// The command's body: key check, cached probe, choice, proxy, registration;
// the error reply text on failure ("gone", "no_preview", the probe's kinds,
// "unknown" when the listener can't open).
Result<LinkPreview> linkdl_preview(const std::string& key);

}  // namespace cv::linkdl
