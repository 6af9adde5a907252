#pragma once
// The web service's choice of sections and tracks: one JSON POST to
// /api_studio_music.php. Blocks the calling thread for at most 150 s.
#include "core/json.h"
#include "subs/queue.h"

namespace cv::music {

// `body` without `token` and `v`, which this adds. The whole reply object
// when its `ok` is true; else "net", "no_account", "no_server", "server" or
// the code before the first "|" of the service's `error`.
subs::JobResult<Json> studio_music_request(Json body);

// The body's `own`: the state's own tracks, each with its id, name, folder,
// dur and tags (null where a track lacks one).
Json own_tracks_json(const Json& state);

}  // namespace cv::music
