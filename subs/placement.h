#pragma once
// Putting a finished project on the Resolve timeline: the rendered overlay
// clips of clips.tsv on the project's subtitle track, or the titles of
// titles.json made from their template, with the style fonts installed for
// the user. Neither returns anything: the outcome is in project.json
// (placed, place_err, kept_edits, lost_edits) and in the log. A timeline
// project is placed only while its own timeline is open ("other_timeline").
// Both block the calling thread for the bridge task.
#include <filesystem>
#include <string>
#include <vector>

namespace cv::subs {

namespace fs = std::filesystem;

void place_subs_clips(const std::string& id, const fs::path& dir);
void place_subs_titles(const std::string& id, const fs::path& dir, bool keep);

// Places the project again the way its job made it: overlay clips for an
// effect look ("fx"), titles otherwise (`keep`: the user's title edits);
// a record without look_kind goes by the output it has.
void place_subs_as_made(const std::string& id, const fs::path& dir, bool keep);

// Copies the style fonts of fonts.tsv into the program's own folder of the
// user's fonts (a file is replaced only when its content differs) and
// answers their paths in fonts.tsv order; fc-cache runs when one changed.
std::vector<std::string> install_style_fonts(const fs::path& subs);

// The program's own folder inside the user's font folder.
fs::path style_fonts_dir(const fs::path& user_fonts);

}  // namespace cv::subs
