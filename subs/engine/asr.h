#pragma once
// Speech to words for the program's own engine: audio pieces decoded by the
// ffmpeg program to 16 kHz mono and recognised by pocketsphinx with its US
// English model, cut into utterances at pauses.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "subs/engine/steps.h"

namespace cv::subs::engine {

struct EnglishModel {
    std::filesystem::path hmm, lm, dict;
};
// $CV_SUBS_MODEL_DIR when set, else Debian's pocketsphinx-en-us folder;
// none when its files are not all there.
std::optional<EnglishModel> find_english_model();

// One stretch of audio: `length` seconds (negative: to the end) from
// `start` of the file, placed at `at` seconds.
struct AudioPiece {
    std::string file;
    double start = 0;
    double length = -1;
    double at = 0;
};

// Words of every piece, in time order. `total` (seconds, 0 when unknown)
// scales the progress, reported as ("decode" | "asr", 0..1).
Status recognise(const EnglishModel& model, const std::vector<AudioPiece>& pieces, double total,
                 std::vector<Word>& words,
                 const std::function<void(const char* stage, double pct)>& progress);

}  // namespace cv::subs::engine
