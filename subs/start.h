#pragma once
// Starting a project from a media file (the body of subs_start, on the
// blocking pool): checks the file, answers the project that already covers
// it, else makes a new project folder and record and queues its job when
// asked.
#include <optional>
#include <string>

#include "core/result.h"

namespace cv::subs {

// The media kinds a project accepts, by extension (any case).
bool is_accepted_media(std::string_view file_name);

// The display name a media file's project gets: its stem cleaned, cut to
// 80 characters and trimmed (never ending in a space or a dot), "Ролик"
// when nothing is left.
std::string media_base_name(std::string_view media);

// The project id, or "no_media", "bad_media", or the system's text when the
// project folder cannot be made. `run` queues the job at once.
Result<std::string> create_subs_project(const std::string& media,
                                        const std::optional<std::string>& recipe, bool run);

}  // namespace cv::subs
