#pragma once
// A timeline project's copy of its Resolve timeline (timeline.json), the
// test for a re-edited timeline before a job, and the words step (the
// segments file for a timeline project, the media file for a media one).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "subs/queue.h"

namespace cv::subs {

namespace fs = std::filesystem;

// The project's timeline must be the open one ("offline", "bridge" with the
// bridge's code, "other_timeline"); when its segments, dur or fps changed,
// the words, the phrases answer and phrases_ok go. Before a job it writes
// the live timeline.json; before a placement a re-cut fails "reedit" and
// the old timeline.json stays, so every later placement refuses as well
// until a job has run again.
enum class ReeditCheck { BeforeJob, BeforePlacing };
JobResult<> check_timeline_reedit(const fs::path& dir, ReeditCheck when = ReeditCheck::BeforeJob);

// Whether `live` (a timeline answer) differs from the project's stored
// timeline.json; a project without one was never cut.
bool timeline_recut(const fs::path& dir, const Json& live);

// The live timeline when it is the one the project was made from; the
// bridge's code (folded) or "other_timeline" otherwise. Writes nothing.
Result<Json> project_timeline_open(const fs::path& dir);

// Compact [segments, dur, fps]: what a re-edit changes. dur is the user's
// cut (cut_dur) when the snapshot has it, so the program's own clips never
// count as a re-cut.
std::string timeline_signature(const Json& snapshot);

// How many frames the user's cut lasts (cut_frames, else frames): nothing
// of the program's goes past it. None when the snapshot does not say.
std::optional<double> timeline_cut_frames(const Json& snapshot);
// How long the user's cut lasts in seconds (cut_dur, else dur; 0 when the
// snapshot says neither): what the subtitles and the music are made for,
// so the program's own clips that Resolve counts in dur (music still on a
// timeline the user has since shortened) lengthen neither.
double timeline_cut_dur(const Json& snapshot);

// The cut an output (subtitle clips or titles, fitted music) was made from:
// the signature of the project's timeline.json when the output was written,
// kept in a small file beside it. Subtitles and music share one snapshot, so
// a job of one refreshes it while the other's output still fits the old cut.
fs::path subs_output_cut(const fs::path& dir);
void remember_output_cut(const fs::path& dir, const fs::path& cut_file);

// Before placing the output that `cut_file` describes: the BeforePlacing
// check, then "reedit" when the output was made from another cut than the
// live one. An output without the file (made before it was kept) counts as
// made from timeline.json.
JobResult<> check_output_cut(const fs::path& dir, const fs::path& cut_file);

// The same test against a live timeline answer already at hand.
bool output_cut_differs(const fs::path& cut_file, const Json& live);

// One segments.tsv line (path, in, out, at, LF) or none.
std::optional<std::string> segment_line(const Json& segment);

// The words step: nothing when words.json exists; else the engine on
// segments.tsv (timeline project) or on the media file.
JobResult<> write_subs_segments(const std::string& id, const fs::path& dir,
                                std::vector<std::string>& infos, JobKind kind = JobKind::subs);

}  // namespace cv::subs
