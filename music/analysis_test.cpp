#include "music/analysis.h"

#include <gtest/gtest.h>

#include <cmath>

#include "music/test_audio.h"

namespace cv::music {
namespace {

using testing::click_track;
using testing::ClickTrack;

TEST(FragmentAnalysis, ClickTrackSitsOnAnEvenGridAtItsTempo) {
    for (double bpm : {120.0, 96.0, 150.0}) {
        SCOPED_TRACE(bpm);
        ClickTrack c;
        c.bpm = bpm;
        auto a = fragment_analyze(click_track(c), 0);
        ASSERT_TRUE(a) << a.error();
        EXPECT_TRUE(a->on_grid);
        EXPECT_NEAR(a->bpm, bpm, 0.05);
        EXPECT_EQ(std::round(a->bpm * 10) / 10, bpm);
        ASSERT_GE(a->beats(), 16u);
        const double beat = 60.0 / bpm;
        for (size_t i = 1; i < a->beats(); ++i)
            EXPECT_NEAR(a->times[i] - a->times[i - 1], beat, 1e-3) << i;
        // Beats fall on the clicks (within a frame), not between them.
        double off = std::fmod(a->times[0] - c.first + 100 * beat, beat);
        EXPECT_LT(std::min(off, beat - off), 0.025);
        EXPECT_EQ(a->chroma.size(), a->beats() * 12);
        EXPECT_EQ(a->bands.size(), a->beats() * 3);
        EXPECT_FLOAT_EQ(a->novelty[0], 1.0f);
    }
}

TEST(FragmentAnalysis, DownbeatFindsTheAccentedBarStart) {
    for (uint32_t accent : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(accent);
        ClickTrack c;
        c.accent_at = accent;
        auto a = fragment_analyze(click_track(c), 0);
        ASSERT_TRUE(a) << a.error();
        const double beat = 0.5;
        // Bar starts are the clicks k with k % 4 == accent: times first + (accent + 4j) beats.
        double since = a->times[a->downbeat] - (c.first + accent * beat);
        double bars = since / (4 * beat);
        EXPECT_NEAR(bars, std::round(bars), 0.05) << "downbeat " << a->downbeat;
    }
}

TEST(FragmentAnalysis, HintChoosesAmongTempoLagsOnlyInsideItsRange) {
    ClickTrack c;
    auto base = click_track(c);
    struct Case {
        double hint, bpm;
    } cases[] = {{0, 120}, {60, 60}, {49.9, 120}, {220.1, 120}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.hint);
        auto a = fragment_analyze(base, k.hint);
        ASSERT_TRUE(a) << a.error();
        EXPECT_NEAR(a->bpm, k.bpm, 0.5);
    }
}

TEST(FragmentAnalysis, LengthCheckCountsAnalysisSamplesAfterDecimation) {
    // The decimation factor by rate: 16,384 analysis samples need d times
    // as many frames.
    struct Case {
        uint32_t rate;
        uint64_t d;
    } cases[] = {{44100, 2}, {48000, 2}, {22050, 1}, {32000, 1},
                 {11025, 1}, {8000, 1},  {96000, 4}, {192000, 9}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.rate);
        media::DecodedAudio a;
        a.channels = 2;
        a.sample_rate = k.rate;
        a.samples.assign((16384 * k.d - 1) * 2, 0.0f);
        auto short_one = fragment_analyze(a, 0);
        ASSERT_FALSE(short_one);
        EXPECT_EQ(short_one.error(), "трек слишком короткий");
        a.samples.assign(16384 * k.d * 2, 0.0f);
        auto enough = fragment_analyze(a, 0);
        // 29 frames pass the length check but cannot hold 16 beats.
        ASSERT_FALSE(enough);
        EXPECT_EQ(enough.error(), "не нашёл ритм");
    }
}

TEST(FragmentAnalysis, RateTooLowForTheTempoRangeIsAnError) {
    media::DecodedAudio a;
    a.channels = 1;
    a.sample_rate = 1000;
    a.samples.assign(40000, 0.0f);
    auto r = fragment_analyze(a, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "частота дискретизации слишком низкая");
}

TEST(FragmentAnalysis, SilenceStillGivesBeatsFromThePenaltiesAlone) {
    ClickTrack c;
    c.silent = true;
    c.seconds = 20;
    auto a = fragment_analyze(click_track(c), 0);
    ASSERT_TRUE(a) << a.error();
    EXPECT_GE(a->beats(), 16u);
    EXPECT_GT(a->bpm, 190);  // the shortest lag of the range
    for (float r : a->rms) EXPECT_EQ(r, 0.0f);
}

TEST(OnsetEnvelope, LocalMeanIsTakenOffAndTheRestScaledToUnitRms) {
    const float x[] = {0, 0, 4, 0, 0};
    auto e = normalize_onset_envelope(8.0, x);  // half window 2 frames
    ASSERT_EQ(e.size(), 5u);
    EXPECT_DOUBLE_EQ(e[0], 0);
    EXPECT_DOUBLE_EQ(e[1], 0);
    EXPECT_NEAR(e[2], std::sqrt(5.0), 1e-12);
    EXPECT_DOUBLE_EQ(e[3], 0);
    const float flat[] = {0, 0, 0};
    for (double v : normalize_onset_envelope(8.0, flat)) EXPECT_EQ(v, 0);
}

}  // namespace
}  // namespace cv::music
