#pragma once
// What ffprobe reads of a link's media where yt-dlp's description is silent:
// a plain .mp4/.webm address or a page's <video src> carries no height or
// codecs, and Debian's yt-dlp gives HLS and DASH links no duration. The
// description is filled from ffprobe of the address (a DASH manifest's
// length from the manifest's own statement) before it is cached, so the
// qualities, sizes, cuts and the download all see the file's own facts.
// The same reader measures a finished file against the probe's length.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "platform/process.h"

namespace cv::linkdl {

struct MediaStream {
    std::string type;  // "video", "audio", ...
    std::string codec;
    uint32_t width = 0;
    uint32_t height = 0;
    double fps = 0;
    double duration = 0;
};

struct MediaFacts {
    double duration = 0;  // the container's, 0 when unknown
    uint64_t size = 0;
    double bit_rate = 0;          // bits per second; of a playlist, the playlist file's own
    double variant_bit_rate = 0;  // the bandwidth an HLS playlist states for the variant
    std::vector<MediaStream> streams;
};

// ffprobe's "-of json" answer of -show_format -show_streams; none when it is
// not that shape.
std::optional<MediaFacts> parse_ffprobe_json(std::string_view text);

// yt-dlp's spelling of an ffprobe codec name ("h264" is "avc1", "aac" is
// "mp4a.40.2"), so the rank and recode rules read both alike.
std::string ytdlp_codec_name(std::string_view ffprobe_codec);

// How ffmpeg and ffprobe reach the addresses as the program's own requests
// do (libcurl's choice from the environment: https_proxy or http_proxy,
// then all_proxy): "" straight, an http:// proxy's address, or none when
// that proxy is one they cannot speak (SOCKS, TLS) or the addresses would
// need two.
std::optional<std::string> ffmpeg_proxy_for(const std::vector<std::string>& urls);
// The child's environment for it: http_proxy (the one variable ffmpeg
// reads, for https too, through a tunnel: "httpproxy" among its protocols)
// set to `proxy` or taken away, no_proxy as the user set it.
void set_ffmpeg_proxy(platform::SpawnOptions& child, const std::string& proxy);

// ffprobe of a local file or an http(s) address (read with the format's
// own request headers but its credentials, its cookies for the address's own host only, over the
// web only, through the proxy the program's own requests take); none when it could not read it
// within `limit`, when that proxy is one ffprobe cannot speak, or once `stop` is set (ffprobe is
// ended within the child runner's tick).
std::optional<MediaFacts> ffprobe_media(const std::string& input, const Json& headers,
                                        std::chrono::milliseconds limit,
                                        const std::atomic<bool>* stop = nullptr);

// A reader of one address's facts; it gives up once `stop` is set.
using MediaProber = std::function<std::optional<MediaFacts>(
    const std::string& url, const Json& headers, const std::atomic<bool>& stop)>;
// The text at a manifest's address, or none when it could not be read.
using ManifestReader =
    std::function<std::optional<std::string>(const std::string& url, const Json& headers)>;
// The length of one part of a playlist at its address, or none.
using SegmentBytesReader =
    std::function<std::optional<uint64_t>(const std::string& url, const Json& headers)>;

// The length a static DASH manifest states for its whole presentation
// (mediaPresentationDuration) in seconds; none for a live one, one that
// states none or only in years or months, or text that is no MPD.
std::optional<double> dash_manifest_seconds(std::string_view xml);

// The manifest at an http(s) address through the shared transfer layer with
// the format's own headers, at most 16 MiB within `limit`.
std::optional<std::string> read_manifest_text(const std::string& url, const Json& headers,
                                              std::chrono::milliseconds limit);

// The bytes of an HLS media playlist's segments, from its text at `url`:
// the sum of the byte ranges when every segment states one, else the
// lengths `segment_bytes` gives for up to `samples` segments spread over
// the list, scaled from their seconds to the whole list's. None for a
// master playlist, a list without segments, or when no length came.
using SegmentBytes = std::function<std::optional<uint64_t>(const std::string& url)>;
std::optional<uint64_t> hls_playlist_bytes(std::string_view text, const std::string& url,
                                           const SegmentBytes& segment_bytes, size_t samples = 8);

// The length an address's answer names (Content-Length of a GET whose body
// is not read), with the format's headers, within `limit`.
std::optional<uint64_t> web_file_bytes(const std::string& url, const Json& headers,
                                       std::chrono::milliseconds limit);

// Fills the description in place: formats with an address but no codecs or
// no height take them (and a size) from the address; a missing duration
// comes from a probed format or else the manifest: a DASH manifest's own
// statement when `read_manifest` is given and it has one (one small GET
// instead of an ffprobe start), else ffprobe of the manifest. An HLS
// playlist that states no bandwidth gets its size from its segments
// (`hls_playlist_bytes`, with `read_manifest` and `segment_bytes`) when both
// are given. An embedded page's entry keeps the page's title without
// yt-dlp's " (1)".
void fill_missing_media_facts(Json& info, const MediaProber& probe,
                              const ManifestReader& read_manifest = {},
                              const SegmentBytesReader& segment_bytes = {});
// The same with ffprobe and the manifest reader over the web (20 s per
// address), or those a test put in their place (tests reach no address but
// their own host).
void fill_missing_media_facts(Json& info);

// The facts of one address, read on a thread of their own while something
// else runs (yt-dlp describing a link that is itself a media file).
struct EarlyFacts {
    struct Read {
        std::atomic<bool> stop{false};
        std::shared_future<std::optional<MediaFacts>> facts;
        // Dropped unused (yt-dlp failed first, the cookie route was taken)
        // the read is ended, not waited out: its reader is told to stop and
        // its end awaited, so nothing it was given outlives the probe.
        ~Read();
    };
    std::string url;
    std::shared_ptr<Read> read;
};
// Starts reading `link` with the browser's user agent when its path names a
// sound or video file (the prober of fill_missing_media_facts, a test's
// own included); none for any other link.
std::optional<EarlyFacts> start_early_facts(const std::string& link);
// fill_missing_media_facts(info), taking `early`'s facts, once they are in,
// for a format at that very address asked for with no more than a
// browser's own headers (a Referer, a cookie or an authorisation may get
// another answer); an address it could not read is read again with the
// format's own headers.
void fill_missing_media_facts(Json& info, const std::optional<EarlyFacts>& early);

void set_media_prober_for_tests(MediaProber probe);
void set_manifest_reader_for_tests(ManifestReader read);
// Tests that replace the manifest reader keep the segments' lengths off the
// web too, unless they give a reader of them.
void set_segment_bytes_for_tests(SegmentBytesReader read);

// The seconds a finished file holds: the longest stream, else the
// container's; 0 when it cannot be read.
double media_file_seconds(const std::filesystem::path& file);

}  // namespace cv::linkdl
