#include "previews/facts.h"

#include <cmath>
#include <cstdlib>
#include <regex>

#include "media/media.h"

namespace cv::previews {

namespace {

bool alpha_pixels(const std::string& pix) {
    static const std::regex alpha("^(yuva|gbrap|ya[0-9]|rgba|bgra|argb|abgr)");
    return std::regex_search(pix, alpha);
}

double finite_or_zero(double v) {
    return std::isfinite(v) ? v : 0.0;
}

}  // namespace

std::optional<Json> engine_clip_facts(const std::string& path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    auto probe = media::probe_media(path);
    if (!probe) return std::nullopt;
    const media::StreamInfo* video = nullptr;
    bool audio = false;
    for (const auto& s : probe->streams) {
        if (s.kind == media::StreamKind::audio) audio = true;
        if (!video && s.kind == media::StreamKind::video && !s.attached_picture) video = &s;
    }
    if (!video) return std::nullopt;
    uint32_t w = video->width, h = video->height;
    // The shown size: non-square samples widen (or narrow) the picture, as
    // ffprobe's display aspect has it.
    if (video->sample_aspect_num != video->sample_aspect_den && video->sample_aspect_den > 0)
        w = static_cast<uint32_t>(std::llround(static_cast<double>(w) * video->sample_aspect_num /
                                               video->sample_aspect_den));
    if (std::abs(video->rotation) == 90 || std::abs(video->rotation) == 270) std::swap(w, h);
    if (w == 0 || h == 0) return std::nullopt;
    // ffprobe prints seconds to six places; a stream's own length is read as
    // it would be.
    double dur = probe->duration > 0   ? probe->duration
                 : video->duration > 0 ? std::round(video->duration * 1e6) / 1e6
                                       : 0;
    double fps = video->average_rate != 0 ? video->average_rate : video->base_rate;
    const std::string& name = probe->container;
    Json f = Json::object();
    f["w"] = w;
    f["h"] = h;
    f["fps"] = finite_or_zero(fps);
    f["dur"] = finite_or_zero(dur);
    f["codec"] = video->codec;
    f["pix_fmt"] = video->pixel_format;
    f["alpha"] = alpha_pixels(video->pixel_format) || video->alpha_mode;
    f["audio"] = audio;
    f["still"] = name == "image2" || name.ends_with("_pipe");
    f["format"] = name;
    return f;
}

Json with_clip_facts(Json request, const std::string& path) {
    if (auto facts = engine_clip_facts(path)) request["facts"] = std::move(*facts);
    return request;
}

}  // namespace cv::previews
