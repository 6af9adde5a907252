#pragma once
// Beat analysis of a decoded music file for the fragment cutter: tempo,
// beats (a fitted regular grid where the music allows it), the downbeat
// phase of 4-beat bars and per-beat harmony, band energies and loudness.
// Pure computation on the calling thread; FFT plans are made per call.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "media/media.h"

namespace cv::music {

struct FragmentAnalysis {
    std::vector<double> times;   // beat times in seconds, ascending
    std::vector<float> chroma;   // 12 per beat, unit length; 0 = C, 9 = A
    std::vector<float> bands;    // 3 per beat: ln(mean power + 1e-9) <200, <2000, above Hz
    std::vector<float> rms;      // mean frame RMS over the beat
    std::vector<float> novelty;  // harmonic change against the previous beat
    uint32_t downbeat = 0;       // 0..3: bars begin at downbeat, downbeat + 4, ...
    double bpm = 0;
    double beat_period = 0;  // seconds per beat
    bool on_grid = false;    // the beats are the fitted regular grid

    size_t beats() const { return times.size(); }
};

// `bpm_hint` 50..220 steers the tempo search; anything else is no hint.
// Errors: "трек слишком короткий", "не нашёл ритм", and a rate too low for
// the tempo range.
Result<FragmentAnalysis> fragment_analyze(const media::DecodedAudio& audio, double bpm_hint);

// Each value minus its local mean over ±floor(fps/4) frames, floored at 0,
// scaled to unit RMS (divisor at least 1e-9).
std::vector<double> normalize_onset_envelope(double fps, std::span<const float> values);

}  // namespace cv::music
