#pragma once
// The library listing: one row per sound of a section, cloud rows first,
// then the audio files of the section's source folders, with usage, trims
// and durations, ranked or sorted by name.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/path_text.h"
#include "sfx/keys.h"
#include "sfx/source_memory.h"
#include "sfx/trims.h"

namespace cv::sfx {

struct SfxCloudInfo {
    std::string file;
    std::string url;
    std::string folder;
    double dur = 0;
    std::string peaks;
    std::string genres;
    bool cached = false;
    std::vector<std::string> moods;
    double bpm = 0;
    uint8_t energy = 0;
    std::string descr;
    std::string kind;
    std::string src;
    std::string en;
};
inline auto json_record(SfxCloudInfo*) {
    using namespace json;
    using C = SfxCloudInfo;
    return record<C>("SfxCloudInfo", field("file", &C::file), field("url", &C::url),
                     field("folder", &C::folder), field("dur", &C::dur), field("peaks", &C::peaks),
                     field("genres", &C::genres), field("cached", &C::cached),
                     field("moods", &C::moods), field("bpm", &C::bpm), field("energy", &C::energy),
                     field("descr", &C::descr), field("kind", &C::kind), field("src", &C::src),
                     field("en", &C::en));
}

struct SfxFileRow {
    std::string name;  // for the eye (bytes that are not UTF-8 replaced)
    PathBytes path;    // the file's bytes; JSON: its lossless text form
    std::string ext;
    double score = 0;
    uint64_t last_used = 0;
    PathBytes rel;  // below the source, "/" between parts
    PathBytes sub;  // rel's folder
    std::optional<SfxCloudInfo> cloud;
    std::optional<SfxTrimResult> trim;
    uint64_t added = 0;
    double dur = 0;
    // Its source (or the drive it lies on below the source) can't be read
    // now: the row is what the last read found, kept till it is back.
    bool away = false;
};
inline auto json_record(SfxFileRow*) {
    using namespace json;
    using R = SfxFileRow;
    return record<R>("SfxFileRow", field("name", &R::name), field("path", &R::path),
                     field("ext", &R::ext), field("score", &R::score),
                     field("last_used", &R::last_used), field("rel", &R::rel),
                     field("sub", &R::sub), field("cloud", &R::cloud, omit_default),
                     field("trim", &R::trim, omit_default), field("added", &R::added),
                     field("dur", &R::dur), field("away", &R::away, omit_default));
}

// Files of a split folder this long or longer belong to the music section.
inline constexpr double kSplitSeconds = 30.0;

// The body of get_sfx_files. Never fails: what cannot be read gives fewer
// rows or zero values. Probes only split folders' files the durations cache
// cannot serve, and saves the cache only when it probed.
std::vector<SfxFileRow> scan_sfx_library(Section section, bool ai_enabled);
// The same rows as get_sfx_files' reply, its JSON text written straight from
// them.
Json sfx_library_reply(Section section, bool ai_enabled);

// Each source of the section as the drive presence service sees it now.
std::vector<SfxSourceState> get_sfx_sources(Section section);

// From the start on: a drive mounted or unmounted at, above or below a
// sound source tells the page ("sfx-drives", the sections touched) to read
// the library again, and the key migration goes on for a source it waited
// for. Later calls do nothing.
void watch_sound_drives();

}  // namespace cv::sfx
