#include "linkdl/plan.h"

#include <algorithm>

namespace cv::linkdl {

std::vector<LinkFormat> DownloadPlan::chosen() const {
    std::vector<LinkFormat> out;
    if (video) out.push_back(*video);
    if (audio) out.push_back(*audio);
    return out;
}

namespace {

double duration_of(const Json& info) {
    if (!info.is_object()) return 0;
    auto it = info.find("duration");
    if (it == info.end() || !it->is_number()) return 0;
    return it->get<double>();
}

bool url_readable(const LinkFormat& f) {
    const auto& p = f.protocol;
    return (p.empty() || p == "http" || p == "https" || p == "m3u8" || p == "m3u8_native") &&
           !f.url.empty();
}

}  // namespace

LinkResult<DownloadPlan> plan_download(const Json& info, const std::vector<LinkFormat>& formats,
                                       const LdItem& item) {
    DownloadPlan plan;
    plan.duration = duration_of(info);

    if (item.audio_only) {
        plan.audio = rank_audio_format(formats);
        if (!plan.audio) return link_fail("no_audio", "нет звука");
    } else {
        const uint32_t height = target_height(available_heights(formats), item.quality);
        if (height == 0) return link_fail("no_video", "нет картинки");
        plan.video = rank_video_format(formats, height);
        if (!plan.video) return link_fail("no_video", "нет картинки");
        if (!plan.video->has_audio) {
            plan.audio = rank_audio_format(formats);
            // The fallback is a combined format: no separate sound then.
            if (plan.audio && plan.audio->has_video) plan.audio.reset();
        }
    }

    const bool segment = item.from.has_value() || item.to.has_value();
    plan.from = std::max(item.from.value_or(0.0), 0.0);
    if (!(plan.from >= 0)) plan.from = 0;  // NaN
    const double d = plan.duration;
    plan.end = item.to && *item.to > 0 && (d <= 0 || *item.to <= d) ? *item.to : d;
    plan.cut = segment && plan.end > plan.from + 0.05 &&
               (plan.from >= 0.05 || d <= 0 || plan.end < d - 0.05);
    if (segment && plan.end > 0 && plan.end <= plan.from + 0.05)
        return link_fail("unknown", "пустой отрезок");

    plan.recode = plan.video && plan.video->has_video && !plan.video->vcodec.empty() &&
                  !is_h264_codec(plan.video->vcodec);
    plan.direct = !item.audio_only && !plan.cut && !plan.audio && plan.video &&
                  plan.video->has_audio && is_h264_codec(plan.video->vcodec) &&
                  plan.video->ext == "mp4" && has_direct_url(*plan.video);
    if (plan.cut) {
        auto all = plan.chosen();
        plan.cut_from_urls = std::all_of(all.begin(), all.end(), url_readable);
    }
    plan.stage = plan.cut          ? "Вырезаю отрезок"
                 : item.audio_only ? "Достаю звук"
                 : plan.recode     ? "Перевожу в формат DaVinci"
                                   : "Склеиваю картинку и звук";
    return plan;
}

}  // namespace cv::linkdl
