#pragma once
// The fitting engine's input, plan.json in the project's folder `music`,
// built in the job's "tracks" step; and the two readers of a project that
// the music Parts share: its spoken phrases and its length.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "subs/queue.h"

namespace cv::music {

namespace fs = std::filesystem;

struct Phrase {
    double start = 0, end = 0;
    std::string text;
};

// Words of words.json grouped into phrases at pauses of 0.35 s, at sentence
// ends once a phrase has lasted 1 s, and before 6 s; any JSON value.
std::vector<Phrase> phrases_from_words(const Json& words);
Json phrases_json(const std::vector<Phrase>& phrases, bool with_text = true);

// words.json's dur when above 0, else timeline.json's dur, else 0.
double project_duration(const fs::path& project);

// Resolves every section's track to a file (own tracks from the state's
// `own` list, cloud tracks downloaded into the music mirror), writes
// plan.json and records the resolved paths in the state. Errors:
// "no_track", "disk".
subs::JobResult<> build_music_plan(const fs::path& project, const std::string& id);

// The cloud library's download of one music file: its local path or an
// error text. Tests play the mirror.
using CloudDownload = std::function<Result<std::string>(const std::string& file)>;
void set_cloud_download_for_tests(CloudDownload fn);

}  // namespace cv::music
