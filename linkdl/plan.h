#pragma once
// The download plan: which formats of a probed link a download fetches,
// the segment it keeps, and whether the fetched file is usable as it is or
// goes through the link engine (join, H.264, sound, cut). Pure.
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "linkdl/errors.h"
#include "linkdl/formats.h"
#include "linkdl/item.h"

namespace cv::linkdl {

struct DownloadPlan {
    std::optional<LinkFormat> video;  // none for sound only
    std::optional<LinkFormat> audio;  // none when the picture carries its sound, or none fits
    double duration = 0;
    double from = 0;
    double end = 0;
    bool cut = false;
    bool recode = false;
    bool direct = false;         // one progressive H.264 MP4 over http(s): no engine
    bool cut_from_urls = false;  // with `cut`: every chosen format reads straight from its URL
    std::string stage;           // shown while the engine works

    // Picture first, then sound: the "-f" list, the file matching, the engine's inputs.
    std::vector<LinkFormat> chosen() const;
};

// Kinds: "no_audio" with "нет звука", "no_video" with "нет картинки",
// "unknown" with "пустой отрезок".
LinkResult<DownloadPlan> plan_download(const Json& info, const std::vector<LinkFormat>& formats,
                                       const LdItem& item);

}  // namespace cv::linkdl
