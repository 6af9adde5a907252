#pragma once
// Fitted music on the Resolve timeline: music_place takes off what an
// earlier placement of the project left and lays the clips of clips.tsv on
// tracks "Музыка", "Музыка 2", ...; music_unplace takes them off. Both
// block on the bridge (run them on the blocking pool) and answer the job
// snapshot.
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::music {

Result<Json> music_place(const std::string& id);
Result<Json> music_unplace(const std::string& id);

// {file, frame, frames} per clip at the timeline's rate: the start and the
// end rounded half away from zero, at least one frame, cut at `end` (the
// timeline's frames) and left out when it begins there or after.
Json build_place_clips(const std::vector<Json>& clips, double fps,
                       std::optional<double> end = std::nullopt);

// The track names of an audio_place answer: `tracks`[].track, else `track`.
Json placed_from_reply(const Json& data);

}  // namespace cv::music
