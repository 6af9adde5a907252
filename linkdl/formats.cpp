#include "linkdl/formats.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>

#include "core/ascii.h"
#include "core/json_member.h"
#include "core/text.h"
#include "linkdl/url.h"

namespace cv::linkdl {

namespace {

using json::member;
using json::text_of;
using json::unsigned_of;

double number_of(const Json& o, std::string_view key) {
    const Json* v = member(o, key);
    return v && v->is_number() ? v->get<double>() : 0.0;
}

uint32_t u32_of(const Json& o, std::string_view key) {
    auto v = unsigned_of(o, key);
    return v && *v <= std::numeric_limits<uint32_t>::max() ? uint32_t(*v) : 0;
}

uint64_t to_u64(double v) {
    if (!(v > 0)) return 0;  // negative or not a number
    if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
}

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
    for (auto p : prefixes)
        if (s.starts_with(p)) return true;
    return false;
}

bool is_h264(std::string_view vcodec) {
    return starts_with_any(vcodec, {"avc1", "avc3", "h264"});
}

bool is_direct(const LinkFormat& f) {
    return (f.protocol.empty() || f.protocol == "http" || f.protocol == "https") && !f.url.empty();
}

bool in_list(std::string_view s, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

void classify(LinkFormat& f, const Json& o) {
    const std::string& v = f.vcodec;
    const std::string& a = f.acodec;
    const std::string ve = text_of(o, "video_ext"), ae = text_of(o, "audio_ext");
    bool video;
    if (v.size() == 4)
        video = v != "none";
    else if (v.empty() && f.height == 0)
        video = !ve.empty() && ve != "none";
    else
        video = true;
    bool audio = a == "none" ? false : !a.empty() ? true : !ae.empty() && ae != "none";
    const bool no_codecs = a.empty() && v.empty();
    if (no_codecs && f.height == 0 && is_sound_file_extension(f.ext)) {
        video = false;
        audio = true;
    } else if (!video && !audio && no_codecs && is_video_file_extension(f.ext)) {
        video = audio = true;
    }
    f.has_video = video;
    f.has_audio = audio;
}

}  // namespace

bool is_sound_file_extension(std::string_view ext) {
    return in_list(ext, {"opus", "flac", "weba", "m4a", "mp3", "ogg", "oga", "aac", "wav"});
}

bool is_video_file_extension(std::string_view ext) {
    return in_list(ext, {"webm", "mp4", "mov", "m4v", "mkv", "flv"});
}

int64_t whole_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

bool is_storyboard_format(const Json& format) {
    if (!format.is_object()) return false;
    return to_lower(text_of(format, "format_note")).find("storyboard") != std::string::npos ||
           text_of(format, "ext") == "mhtml" || text_of(format, "protocol") == "mhtml";
}

std::vector<LinkFormat> parse_link_formats(const Json& info) {
    std::vector<LinkFormat> out;
    const Json* list = member(info, "formats");
    const double duration = number_of(info, "duration");
    auto read = [&](const Json& o) {
        if (!o.is_object() || is_storyboard_format(o)) return;
        if (const Json* drm = member(o, "has_drm"); drm && drm->is_boolean() && drm->get<bool>())
            return;
        LinkFormat f;
        f.url = text_of(o, "url");
        if (f.url.empty() && !member(o, "fragments")) return;
        f.format_id = text_of(o, "format_id");
        f.vcodec = ascii_lower(text_of(o, "vcodec"));
        f.acodec = ascii_lower(text_of(o, "acodec"));
        f.protocol = text_of(o, "protocol");
        f.ext = ascii_lower(text_of(o, "ext"));
        if (const Json* h = member(o, "http_headers")) f.http_headers = *h;
        f.fps = number_of(o, "fps");
        f.tbr = number_of(o, "tbr");
        f.abr = number_of(o, "abr");
        if (const Json* lp = member(o, "language_preference")) {
            if (lp->is_number_unsigned()) {
                uint64_t u = lp->get<uint64_t>();
                if (u <= uint64_t(std::numeric_limits<int64_t>::max()))
                    f.language_preference = int64_t(u);
            } else if (lp->is_number_integer()) {
                f.language_preference = lp->get<int64_t>();
            }
        }
        f.audio_channels = unsigned_of(o, "audio_channels").value_or(2);
        f.height = u32_of(o, "height");
        f.width = u32_of(o, "width");
        classify(f, o);
        if (!f.has_video && !f.has_audio) return;
        if (double fs = number_of(o, "filesize"); fs > 0) {
            f.size = to_u64(fs);
            f.size_exact = true;
        } else if (double fa = number_of(o, "filesize_approx"); fa > 0)
            f.size = to_u64(fa);
        else
            f.size = to_u64(f.tbr * 125.0 * duration);
        out.push_back(std::move(f));
    };
    if (list && list->is_array() && !list->empty()) {
        for (const auto& o : *list) read(o);
    } else {
        read(info);
    }
    return out;
}

VideoRank video_format_rank(const LinkFormat& f) {
    const bool h264 = is_h264(f.vcodec);
    int codec = 0;
    if (h264)
        codec = 3;
    else if (starts_with_any(f.vcodec, {"vp09", "vp9"}))
        codec = 2;
    else if (f.vcodec.starts_with("av01"))
        codec = 1;
    return {h264, whole_i64(f.fps * 100.0), codec, is_direct(f), whole_i64(f.tbr * 10.0)};
}

AudioRank audio_format_rank(const LinkFormat& f) {
    const bool aac = f.acodec.starts_with("mp4a") || (f.acodec.empty() && f.ext == "m4a");
    return {f.language_preference,
            f.audio_channels < 3,
            aac,
            f.format_id.find("drc") == std::string::npos,
            is_direct(f),
            whole_i64(std::max(f.tbr, f.abr) * 10.0)};
}

std::optional<LinkFormat> rank_video_format(const std::vector<LinkFormat>& formats,
                                            uint32_t height) {
    const LinkFormat* best = nullptr;
    VideoRank best_rank{};
    for (const auto& f : formats) {
        if (!f.has_video || f.height != height) continue;
        auto r = video_format_rank(f);
        if (!best || r >= best_rank) {
            best = &f;
            best_rank = r;
        }
    }
    return best ? std::optional(*best) : std::nullopt;
}

std::optional<LinkFormat> rank_audio_format(const std::vector<LinkFormat>& formats) {
    const LinkFormat* best = nullptr;
    AudioRank best_rank{};
    for (const auto& f : formats) {
        if (!f.has_audio || f.has_video) continue;
        auto r = audio_format_rank(f);
        if (!best || r >= best_rank) {
            best = &f;
            best_rank = r;
        }
    }
    if (best) return *best;
    for (const auto& f : formats)
        if (f.has_audio && f.has_video && (!best || f.size < best->size)) best = &f;
    return best ? std::optional(*best) : std::nullopt;
}

std::vector<uint32_t> available_heights(const std::vector<LinkFormat>& formats) {
    std::vector<uint32_t> out;
    for (const auto& f : formats)
        if (f.has_video && f.height != 0) out.push_back(f.height);
    std::sort(out.begin(), out.end(), std::greater<>());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string quality_label(uint32_t height, uint32_t width) {
    if (height == 0) return "Видео";
    const uint32_t v = width == 0 ? height : std::min(height, width);
    if (v >= 4320) return "8K";
    if (v >= 2160) return "4K";
    return std::to_string(v) + "p";
}

bool is_h264_codec(std::string_view vcodec) {
    return is_h264(vcodec);
}

bool has_direct_url(const LinkFormat& f) {
    return is_direct(f);
}

uint32_t target_height(const std::vector<uint32_t>& heights, uint32_t quality) {
    if (heights.empty()) return 0;
    if (quality == 0) return heights.front();
    for (uint32_t h : heights)
        if (h <= quality) return h;
    return heights.back();
}

bool needs_recode(const LinkFormat& f) {
    return f.has_video && !f.vcodec.empty() && !is_h264(f.vcodec);
}

std::vector<LinkQuality> prefer_video_codec(const std::vector<uint32_t>& heights,
                                            const std::vector<LinkFormat>& formats,
                                            uint64_t sound_size, double duration) {
    std::vector<LinkQuality> out;
    for (uint32_t h : heights) {
        auto f = rank_video_format(formats, h);
        if (!f) continue;
        LinkQuality q;
        q.h = h;
        q.label = quality_label(f->height, f->width);
        q.fps = f->fps;
        q.size = f->size + (f->has_audio ? 0 : sound_size);
        q.recode = needs_recode(*f);
        if (q.recode) {
            const double H = f->height ? double(f->height) : 720.0;
            const double W = f->width ? double(f->width) : H * 16.0 / 9.0;
            const double F = f->fps > 0 ? f->fps : 30.0;
            q.recode_sec = std::round(H * W * F * duration / 195'000'000.0);
        }
        out.push_back(std::move(q));
    }
    return out;
}

std::string audio_codec_label(const LinkFormat& f) {
    const std::string& a = f.acodec;
    if (a.starts_with("mp4a")) return "AAC";
    if (a.starts_with("opus")) return "Opus";
    if (a.starts_with("mp3")) return "MP3";
    if (f.ext == "mp3") return "MP3";
    if (a.starts_with("vorbis")) return "Vorbis";
    if (a.empty()) return f.ext == "m4a" ? "AAC" : ascii_upper(f.ext);
    return ascii_upper(a.substr(0, a.find('.')));
}

std::string site_display_name(const Json& info, std::string_view link) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kSites{{
        {"youtube", "YouTube"},
        {"tiktok", "TikTok"},
        {"instagram", "Instagram"},
        {"vk", "VK"},
        {"twitter", "X"},
        {"twitch", "Twitch"},
        {"vimeo", "Vimeo"},
        {"rutube", "Rutube"},
        {"dzen", "Дзен"},
        {"reddit", "Reddit"},
        {"facebook", "Facebook"},
        {"dailymotion", "Dailymotion"},
        {"pinterest", "Pinterest"},
        {"bilibili", "Bilibili"},
    }};
    const std::string key = text_of(info, "extractor_key");
    const std::string lower = to_lower(key);
    for (const auto& [prefix, name] : kSites)
        if (lower.starts_with(prefix)) return std::string(name);
    // A page's own <video> is named by the page's host, not by yt-dlp's extractor.
    if (key.empty() || lower == "generic" || lower == "html5mediaembed") {
        std::string host = link_host(link);
        if (!host.empty()) return host;
    }
    return key;
}

}  // namespace cv::linkdl
