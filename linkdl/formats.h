#pragma once
// yt-dlp's formats as the downloader reads them: the usable formats of an
// info object with their picture and sound flags and size estimates, the
// preference keys by which the best picture of a height and the best sound
// are chosen, the offered heights and qualities, labels and site names.
// Everything here is pure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.h"

namespace cv::linkdl {

struct LinkFormat {
    std::string format_id;
    std::string vcodec;  // lower-cased
    std::string acodec;  // lower-cased
    std::string protocol;
    std::string ext;  // lower-cased
    std::string url;  // empty for a fragmented format
    Json http_headers;
    double fps = 0;
    double tbr = 0;  // kbit/s
    double abr = 0;  // kbit/s
    uint64_t size = 0;
    bool size_exact = false;  // `size` is the description's filesize, not an estimate
    int64_t language_preference = -1;
    uint64_t audio_channels = 2;
    uint32_t height = 0;
    uint32_t width = 0;
    bool has_video = false;
    bool has_audio = false;
};

// The usable formats in their order: `formats` when it is a non-empty array,
// else the info object itself; storyboards, DRM entries, entries without an
// address and entries with neither picture nor sound are left out.
std::vector<LinkFormat> parse_link_formats(const Json& info);

// A file extension (lower case, no dot) of sound alone / of picture and
// sound: what a format without codecs holds.
bool is_sound_file_extension(std::string_view ext);
bool is_video_file_extension(std::string_view ext);

// A storyboard: its note says so, or its ext or protocol is "mhtml".
bool is_storyboard_format(const Json& format);

// Compared in order, larger wins: H.264 family, fps x 100, codec class,
// direct address, tbr x 10.
using VideoRank = std::tuple<bool, int64_t, int, bool, int64_t>;
VideoRank video_format_rank(const LinkFormat& f);
// Language preference, stereo or less, AAC, not DRC, direct, bitrate x 10.
using AudioRank = std::tuple<int64_t, bool, bool, bool, bool, int64_t>;
AudioRank audio_format_rank(const LinkFormat& f);

// The best picture of exactly `height` (a complete tie: the later one).
std::optional<LinkFormat> rank_video_format(const std::vector<LinkFormat>& formats,
                                            uint32_t height);
// The best sound-only format; else the smallest combined one; else none.
std::optional<LinkFormat> rank_audio_format(const std::vector<LinkFormat>& formats);

// Distinct non-zero heights of the picture formats, highest first.
std::vector<uint32_t> available_heights(const std::vector<LinkFormat>& formats);

// "Видео", "<n>p" by the short side, "4K", "8K".
std::string quality_label(uint32_t height, uint32_t width);

// One offered quality of the probe reply.
struct LinkQuality {
    uint32_t h = 0;
    std::string label;
    double fps = 0;
    uint64_t size = 0;
    bool recode = false;
    double recode_sec = 0;
};
inline auto json_record(LinkQuality*) {
    using namespace cv::json;
    using Q = LinkQuality;
    return record<Q>("LinkQuality", field("h", &Q::h), field("label", &Q::label),
                     field("fps", &Q::fps), field("size", &Q::size), field("recode", &Q::recode),
                     field("recode_sec", &Q::recode_sec));
}

// Whether a picture format's codec must become H.264 for DaVinci Resolve.
bool needs_recode(const LinkFormat& f);
// "avc1", "avc3" or "h264" at the start (so at least four characters).
bool is_h264_codec(std::string_view vcodec);
// Plain http(s) (or no protocol) with an address: one GET reads it whole.
bool has_direct_url(const LinkFormat& f);
// The wished height among the offered ones: 0 takes the highest, an offered
// one itself, else the highest below it, else the lowest; 0 when none.
uint32_t target_height(const std::vector<uint32_t>& heights, uint32_t quality);
// One quality per height that has a picture format; `sound_size` is added
// to formats without sound of their own.
std::vector<LinkQuality> prefer_video_codec(const std::vector<uint32_t>& heights,
                                            const std::vector<LinkFormat>& formats,
                                            uint64_t sound_size, double duration);

// "AAC", "Opus", "MP3", "Vorbis", else the codec or extension in capitals.
std::string audio_codec_label(const LinkFormat& f);

// The site's name by yt-dlp's extractor, else the link's host.
std::string site_display_name(const Json& info, std::string_view link);

// Truncation toward zero into int64 (not a number: 0, held at the ends).
int64_t whole_i64(double v);

}  // namespace cv::linkdl
