#pragma once
// Names of finished downloads: a title made into a safe, short file name,
// the segment's times added for a cut, a free name beside the user's files,
// and the placing of the result that never replaces any of them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "linkdl/errors.h"
#include "linkdl/item.h"

namespace cv::linkdl {

namespace fs = std::filesystem;

struct DownloadPlan;

// Emoji, symbols, control and reserved characters to spaces, spaces
// collapsed, 90 characters, dots and spaces off the ends, "_" before a
// device name; "Видео" when nothing usable is left. Separators and ".."
// can't survive it, so a typed name never leaves the download folder.
std::string sanitize_output_name(std::string_view text);

// "M-SS" below an hour, "H-MM-SS" from an hour on.
std::string segment_time_label(uint64_t seconds);

// stem.ext absent in the folder (and, for "m4a", stem.mp3 too).
bool output_name_free(const fs::path& folder, std::string_view stem, std::string_view ext);
// base.ext, else "base 2" ... "base 999", else "base <unix seconds>".
fs::path unique_output_path(const fs::path& folder, std::string_view base, std::string_view ext);

// The wanted name of a download, before its extension is known for sure.
struct OutputName {
    fs::path folder;
    std::string base;  // sanitized, with the segment suffix
    std::string ext;   // "m4a" for sound only, else "mp4"
    fs::path path;     // the free name at planning time
};
// The typed name (trimmed) or the title, the segment "from–end" for a cut.
OutputName output_name(const LdItem& item, const DownloadPlan& plan, const fs::path& folder);

// Moves the produced file into the folder under the name's base with the
// produced file's own extension ("mp4" without one), the name checked free
// again now; a name taken meanwhile gets the next free one, the file there
// stays. A move that fails otherwise is logged and tried once as
// "video <id8>"; a second failure is "disk" with both texts.
LinkResult<fs::path> place_link_output(const fs::path& produced, const OutputName& name,
                                       std::string_view item_id);

}  // namespace cv::linkdl
