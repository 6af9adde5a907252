#pragma once
// What the music screen shows of one project: the job snapshot (the state
// with the running flag, the fitted clips, the phrases, the previews), and
// the fitting engine's clip list clips.tsv. Reads only; any thread.
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"

namespace cv::music {

namespace fs = std::filesystem;

// One MusicClip per line of clips.tsv with at least 4 fields whose first
// names an existing file: {path, start, len, n (0-based section), in, track}.
std::vector<Json> read_music_clips(const fs::path& project);

Json music_job_snapshot(const std::string& id, const fs::path& project);

// A decimal field (sign, fraction, exponent, inf, nan), the whole field.
std::optional<double> read_clip_number(std::string_view field);

}  // namespace cv::music
