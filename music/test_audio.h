#pragma once
// Synthetic music for the fragment suites: click tracks with accented bars.
#include <cmath>
#include <numbers>

#include "media/media.h"

namespace cv::music::testing {

struct ClickTrack {
    uint32_t rate = 44100;
    uint32_t channels = 2;
    double bpm = 120;
    double seconds = 40;
    double first = 0.25;     // time of the first click
    uint32_t accent_at = 0;  // clicks with index % 4 == accent_at are bar starts
    bool silent = false;
};

// 15 ms bursts: 1 kHz on the beats, 1 kHz over a 110 Hz thump on bar starts.
inline media::DecodedAudio click_track(const ClickTrack& c) {
    media::DecodedAudio a;
    a.channels = c.channels;
    a.sample_rate = c.rate;
    a.bits_per_sample = 16;
    const auto frames = static_cast<size_t>(c.seconds * c.rate);
    a.samples.assign(frames * c.channels, 0.0f);
    if (c.silent) return a;
    const double beat = 60.0 / c.bpm;
    const auto burst = static_cast<size_t>(0.015 * c.rate);
    for (size_t k = 0;; ++k) {
        double at = c.first + static_cast<double>(k) * beat;
        auto start = static_cast<size_t>(std::llround(at * c.rate));
        if (start >= frames) break;
        bool accent = k % 4 == c.accent_at;
        for (size_t i = 0; i < burst && start + i < frames; ++i) {
            double t = static_cast<double>(i) / c.rate;
            double env = std::exp(-t * 300.0);
            double v = 0.6 * std::sin(2 * std::numbers::pi * 1000 * t);
            if (accent) v = 0.35 * v + 0.6 * std::sin(2 * std::numbers::pi * 110 * t);
            for (uint32_t ch = 0; ch < c.channels; ++ch)
                a.samples[(start + i) * c.channels + ch] = static_cast<float>(v * env);
        }
    }
    return a;
}

}  // namespace cv::music::testing
