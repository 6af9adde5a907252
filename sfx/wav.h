#pragma once
// The WAV writer of trimmed copies and drag crops, and the silence analysis
// that makes a trimmed copy.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"
#include "media/media.h"
#include "sfx/trims.h"

namespace cv::sfx {

// Frames [start, end) of `audio`, with linear fades of `fade_in` and
// `fade_out` frames (0: none), into a RIFF WAVE file at `path` in the
// audio's own source format (16- or 24-bit integers, or 32-bit floats).
// Written to "<stem>.wav.part" and renamed over `path` when complete; the
// parent folders are created. Needs start < end <= audio.frames().
Status write_wav_file(const media::DecodedAudio& audio, uint64_t start, uint64_t end,
                      uint64_t fade_in, uint64_t fade_out, const std::filesystem::path& path);

// The first audio track of `source` (a long video's sound) as 16-bit PCM WAV
// at `path`, decoded and written piece by piece, so memory stays at one
// decoded buffer. Written to "<stem>.wav.part" and renamed when complete;
// nothing is left behind on a failure.
Status write_wav_stream(const std::filesystem::path& source, const std::filesystem::path& path);

// The silence analysis of one source: writes a copy without the quiet head
// and tail at `copy` (or, when that cannot be written, at "stem (2).wav" up
// to "stem (4).wav" beside it, skipping names that `claims` gives to another
// source) and answers the entry; never fails. `source_key` is the source's
// library key (for the claims).
TrimEntry analyze_and_trim_silence(const std::filesystem::path& source,
                                   const std::filesystem::path& copy,
                                   const TrimClaims* claims = nullptr,
                                   const std::string& source_key = {});

inline constexpr uint64_t kTrimMaxSamples = 20'000'000;

}  // namespace cv::sfx
