#pragma once
// Outputs the page has handed to an editor (dragged out and dropped): a
// timeline may use them by their path, so a cache limit never takes them
// away. "<data root>/placed_media.json", the paths as their lossless text.
#include <filesystem>
#include <set>
#include <string>

namespace cv {

// Keeps `file` on the record of placed media (a second call changes nothing).
void mark_media_placed(const std::filesystem::path& file);
// The placed paths whose files are still there (the bytes of each path).
std::set<std::string> placed_media();
// Whether `folder` or anything below it is one of `placed`.
bool holds_placed_media(const std::filesystem::path& folder, const std::set<std::string>& placed);

}  // namespace cv
