#pragma once
// The facts of a clip the preview engine would otherwise read with ffprobe
// before every job (a process start that costs more than a small poster),
// read here in-process through the media module and passed in the request
// as "facts". An engine that knows them skips its probe; one that does not
// ignores the key and probes as before.
#include <optional>
#include <string>

#include "core/json.h"

namespace cv::previews {

// The engine's facts of the first moving picture in `path` (an absolute
// path): w, h (turned as the clip is shown), fps, dur, codec, pix_fmt,
// alpha, audio, still, format. None when the file cannot be read, has no
// such picture or the media module is missing: the engine then probes
// itself and reports the fault in its own words.
std::optional<Json> engine_clip_facts(const std::string& path);

// `request` with "facts" added when engine_clip_facts has them.
Json with_clip_facts(Json request, const std::string& path);

}  // namespace cv::previews
