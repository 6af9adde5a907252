#pragma once
// A project's music job record, state.json in its folder `music`: the only
// memory of the job. Every writer reads the whole object, changes a few keys
// and writes it back through state.json.tmp and a rename; writers of one
// project take turns (one lock per project folder), so none loses
// another's keys. Any thread.
#include <filesystem>
#include <functional>
#include <string>

#include "core/json.h"

namespace cv::music {

namespace fs = std::filesystem;

inline fs::path music_folder(const fs::path& project) {
    return project / "music";
}

// The cut the fitted clips were made from (subs/timeline.h).
inline fs::path music_output_cut(const fs::path& project) {
    return music_folder(project) / "out_cut.json";
}

// The stored object; an empty one when the file is missing, unreadable,
// not JSON or not an object.
Json read_music_state(const fs::path& project);

// The update procedure: `change` gets the current object. The folder
// `music` is made only inside a project folder that still exists, so a
// writer never brings back a deleted project. Failures are not reported.
void update_music_state(const fs::path& project, const std::function<void(Json&)>& change);

// `state` = the text, then "music-progress" {stage: the text, pct 0}.
void set_music_state(const fs::path& project, const std::string& id, const std::string& state);

// `placed` = the value; no event.
void write_music_state(const fs::path& project, const Json& placed);

// "music-progress" {id, stage, pct (null when not finite), text ""}; sent
// only once a subtitle or music command has run in this process.
void emit_music_progress(const std::string& id, const std::string& stage, double pct);

}  // namespace cv::music
