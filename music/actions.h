#pragma once
// The music commands that change a project's music: a full run, a re-roll
// of one section, a refit, the music level. Each stores its change in
// state.json and queues a job; re-roll asks the web service (blocking, up
// to 150 s) and answers the snapshot.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::music {

inline constexpr size_t kMaxOwnTracks = 3000;

Status music_run(const std::string& id, const std::vector<Json>& own, bool one);
Result<Json> reroll_music_section(const std::string& id, uint64_t n);
Status music_refit(const std::string& id);
Status music_volume(const std::string& id, double under);

// own:<id> or cloud:<file>; empty for any other track.
std::string track_key(const Json& section);

}  // namespace cv::music
