#pragma once
// The cloud music catalogue as rows for the front end, read from the music
// manifest through sync_cloud_manifest (which may ask the web service, so
// these block: run them on the blocking pool). None downloads audio.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"

namespace cv {

// One row per accepted name of the first 20, in their order: the manifest's
// entry {file, title, en, dur, url, tags}, or for a name it lacks a title
// made from the name {file, title, en, dur, url}.
Json cloud_music_info(const std::vector<std::string>& files);
// Every track of a folder (ASCII letters compared without case):
// {title, file, url}, in manifest order.
Json cloud_music_folder(const std::string& folder);
// Up to min(limit, 50) tracks longer than 40 s: {file, title, en, dur, url}.
Json cloud_music_rows(uint64_t limit);

}  // namespace cv
