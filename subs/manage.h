#pragma once
// The user's side of subtitle projects, as the screen asks for it: attach
// the open timeline, find its project, list, show and delete projects, put
// their subtitles on the timeline and take them off, grab a frame, read the
// SRT text, hand a project to the job queue again, the styles and the
// feature's status. Everything here blocks (files, bridge tasks, waiting for
// ended engines): call it from the blocking pool, never the window thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::subs {

// The project of the timeline open in Resolve, made on first call with its
// snapshot (timeline.json); later calls answer the same record untouched.
Result<Json> attach_timeline_project();

// {ok, tl, id, proj} or {ok: false, err}; creates nothing.
Json lookup_timeline_project();

// Every project, newest first (`created`; equal ones keep the folder's order).
std::vector<Json> projects_newest_first();

Result<Json> project_record(std::string_view id);

// Cancels the project's jobs, stops its editor, then moves the folder to the
// trash.
Status delete_project(std::string_view id);

// "busy" while its job is queued or running, "no_out" without titles or
// clips, "offline"/"bridge"/"other_timeline" when its timeline is not the
// open one; else the record after the placement (its outcome in place_err).
Result<Json> place_subs_project(std::string_view id);
// Empties the project's track, on its own timeline only.
Result<Json> unplace_subs_project(std::string_view id);

// {path, tc}: the frame under the playhead, into frame0.jpg / frame1.jpg in
// turn.
Result<Json> grab_timeline_frame();

// subs.srt, else the SRT beside the project's movie; "no_srt".
Result<std::string> read_project_srt(std::string_view id);

// A new style for the project; the job runs again from what is missing.
Status restyle_project(std::string_view id, std::string_view recipe);
Status resume_project(std::string_view id);
Status render_project(std::string_view id, bool movie);

// {engine: "ok" | "old" | "none", style, dir, mock}.
Json subs_feature_status();

// 1..39 ASCII letters, digits, "-" or "_".
bool is_valid_recipe(std::string_view recipe);

}  // namespace cv::subs
