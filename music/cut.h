#pragma once
// Loops and best fragments cut out of a music file on its beats into WAV
// files of the fragments folder. Every call decodes and analyses its file
// once, on the calling thread (the command's blocking-pool task), and takes
// no lock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/bounded.h"
#include "core/json.h"
#include "core/result.h"
#include "media/media.h"
#include "music/analysis.h"

namespace cv::music {

namespace fs = std::filesystem;

struct SegmentArgs {
    PathText path;
    NameText mode;  // exactly "loop" cuts a loop; anything else the best fragment
    double sec = 0;
    std::optional<double> bpm;
    std::optional<NameText> title;
};
inline auto json_record(SegmentArgs*) {
    using namespace json;
    using A = SegmentArgs;
    return record<A>("SegmentArgs", field("path", &A::path, required),
                     field("mode", &A::mode, required), field("sec", &A::sec, required),
                     field("bpm", &A::bpm), field("title", &A::title));
}

struct SegmentCut {
    std::string out;  // the written file
    double start = 0, end = 0;
    double bpm = 0;  // one decimal
    uint64_t bars = 0;
};
inline auto json_record(SegmentCut*) {
    using namespace json;
    using A = SegmentCut;
    return record<A>("SegmentCut", field("out", &A::out), field("start", &A::start),
                     field("end", &A::end), field("bpm", &A::bpm), field("bars", &A::bars));
}

inline constexpr uint64_t kSegmentMaxSamples = 60'000'000;
inline constexpr const char* kFragmentsFolder = "Музыка — фрагменты";

Result<SegmentCut> cut_music_fragment(const SegmentArgs& args);

// The search and the cut on an analysis already made (the steps after the
// decode), into `folder`.
Result<SegmentCut> cut_from_analysis(const media::DecodedAudio& audio, const FragmentAnalysis& a,
                                     const SegmentArgs& args, const fs::path& folder);

// Mean of 0.7 x chroma dot + 0.3 x exp(-band distance / 3) over beats
// a..a+w-1 against b..b+w-1; none when a window passes the last beat.
std::optional<float> loop_window_similarity(const FragmentAnalysis& a, size_t i, size_t j,
                                            size_t w);

// Just before the strongest attack within 45 ms of `pos`, or `pos`.
uint64_t snap_to_attack(const media::DecodedAudio& audio, uint64_t pos);

// Frames [start, end) with linear fades and, over the first `crossfade`
// frames, an equal-power blend of the audio after `end` into the start, so
// the file loops without a seam. Written through "<name>.wav.part".
Status write_wav_fragment(const media::DecodedAudio& audio, uint64_t start, uint64_t end,
                          uint64_t fade_in, uint64_t fade_out, uint64_t crossfade,
                          const fs::path& path);

// The base name of the output (title, else the file's stem) with the
// characters file names refuse made "_"; the two file names.
std::string fragment_base_name(const std::optional<std::string>& title, const std::string& path);
std::string loop_file_name(const std::string& base, uint64_t bars);
std::string best_file_name(const std::string& base, double sec);
// "name.wav" for 1, "name (n).wav" after it.
std::string numbered_fragment_name(const std::string& name, uint64_t n);
// `write` makes the file at a private name in `folder`; it then takes the
// first free name of "name.wav", "name (2).wav", ...: nothing already there
// is replaced. Answers the path taken.
Result<fs::path> write_fragment_file(const fs::path& folder, const std::string& name,
                                     const std::function<Status(const fs::path&)>& write);

}  // namespace cv::music
