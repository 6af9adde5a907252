// The fetch and engine line readers over an injected clock: the fields of
// "CVP" lines (odd numbers included), file changes, the slow rule, and the
// engine's fraction, result lines and silence limits.
#include "linkdl/progress.h"

#include <gtest/gtest.h>

namespace cv::linkdl {
namespace {

using namespace std::chrono_literals;

ChildEvent out(std::string line) {
    return {ChildStream::out, std::move(line)};
}
const ChildEvent kTick{ChildStream::tick, {}};

TEST(LinkProgress, CountFields) {
    struct Case {
        const char* text;
        std::optional<uint64_t> value;
    } cases[] = {{"1048576", 1048576},
                 {"12.9", 12},
                 {"-0", 0},
                 {"-0.0", 0},
                 {"1e30", UINT64_MAX},
                 {"18446744073709551616", UINT64_MAX},
                 {"NA", {}},
                 {"inf", {}},
                 {"nan", {}},
                 {"-1", {}},
                 {"", {}},
                 {"0x10", {}},
                 {"12abc", {}}};
    for (auto c : cases) EXPECT_EQ(progress_count(c.text), c.value) << c.text;
}

TEST(LinkProgress, TwoStreamsWithTotalsFromYtdlp) {
    const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
    FetchProgress p;
    p.sizes = {90'000'000, 10'000'000};
    p.started = t0;
    FetchFigures f;
    FetchLimits l;
    step_fetch_progress(p, out("[download] Destination: /w/137.mp4"), t0, l, f);
    step_fetch_progress(p, out("CVP 45000000 90000000 NA 1000000"), t0 + 1s, l, f);
    EXPECT_EQ(f.got, 45'000'000u);
    EXPECT_EQ(f.total, 100'000'000u);
    EXPECT_DOUBLE_EQ(f.pct, 0.45);
    EXPECT_DOUBLE_EQ(f.eta, 55.0);
    step_fetch_progress(p, out("[download] Destination: /w/140.m4a"), t0 + 2s, l, f);
    EXPECT_EQ(f.got, 90'000'000u);
    // NA total, the estimate replaces the size; NA speed is 0 and so is the eta.
    step_fetch_progress(p, out("CVP 1048576 NA 2097152 NA"), t0 + 3s, l, f);
    EXPECT_EQ(p.sizes[1], 2'097'152u);
    EXPECT_EQ(f.got, 91'048'576u);
    EXPECT_EQ(f.speed, 0);
    EXPECT_EQ(f.eta, 0);
    // A total of 0 neither replaces the size nor falls back to the estimate.
    step_fetch_progress(p, out("CVP 1048576 0 999 5"), t0 + 4s, l, f);
    EXPECT_EQ(p.sizes[1], 2'097'152u);
    // More than expected: pct stays at 1 and the total follows.
    step_fetch_progress(p, out("CVP 5000000 inf -0 1e30"), t0 + 5s, l, f);
    EXPECT_EQ(f.got, 95'000'000u);
    EXPECT_EQ(f.total, 95'000'000u);
    EXPECT_EQ(f.pct, 1.0);
    // A huge field in the second file saturates instead of wrapping round.
    step_fetch_progress(p, out("CVP 1e30 NA NA NA"), t0 + 5s, l, f);
    EXPECT_EQ(f.got, UINT64_MAX);
    EXPECT_EQ(f.pct, 1.0);
    step_fetch_progress(p, out("CVP 5000000 NA NA NA"), t0 + 5s, l, f);
    // Standard error and ticks only recompute.
    step_fetch_progress(p, {ChildStream::err, "CVP 1 1 1 1"}, t0 + 6s, l, f);
    EXPECT_EQ(f.got, 95'000'000u);
}

// yt-dlp's estimate for a stream in pieces: the pieces so far times their
// count, so it grows when a larger piece begins (or from the first, tiny
// header piece). The bar holds until the bytes catch up, then rises on to
// the whole; the figures follow the estimate as it is.
TEST(LinkProgress, AGrowingEstimateNeverMovesTheBarBack) {
    FetchProgress p;
    p.sizes = {0, 80'000};
    FetchFigures f;
    const auto t = std::chrono::steady_clock::time_point{};
    struct Step {
        const char* line;
        double pct;
        uint64_t total;
    } steps[] = {
        {"[download] Destination: /w/v.mp4", 0.0, 80'000},
        {"CVP 1000 NA 11000 NA", 1000.0 / 91'000, 91'000},
        {"CVP 2000 NA 555000 NA", 1000.0 / 91'000, 635'000},  // held
        {"CVP 300000 NA 555000 NA", 300'000.0 / 635'000, 635'000},
        {"CVP 301000 NA 700000 NA", 300'000.0 / 635'000, 780'000},  // held
        {"CVP 600000 600000 NA NA", 600'000.0 / 680'000, 680'000},
        {"[download] Destination: /w/a.m4a", 600'000.0 / 680'000, 680'000},
        {"CVP 10000 NA 150000 NA", 600'000.0 / 680'000, 750'000},  // held
        {"CVP 90000 90000 NA NA", 1.0, 690'000},
    };
    for (const auto& s : steps) {
        step_fetch_progress(p, out(s.line), t, {}, f);
        EXPECT_DOUBLE_EQ(f.pct, s.pct) << s.line;
        EXPECT_EQ(f.total, s.total) << s.line;
    }
}

TEST(LinkProgress, AlreadyDownloadedCountsTheWholeFile) {
    FetchProgress p;
    p.sizes = {800, 200};
    FetchFigures f;
    const auto t = std::chrono::steady_clock::time_point{};
    step_fetch_progress(p, out("[download] /w/137.mp4 has already been downloaded"), t, {}, f);
    step_fetch_progress(p, out("[download] /w/140.m4a has already been downloaded"), t, {}, f);
    EXPECT_EQ(f.got, 1000u);
    EXPECT_EQ(f.pct, 1.0);
    // Odd lines change nothing.
    for (const char* odd : {"CVP", "CVP  ", "[download]  12.0% of 1MiB", "\xff\xfe"})
        step_fetch_progress(p, out(odd), t, {}, f);
    EXPECT_EQ(f.got, 1000u);
}

TEST(LinkProgress, ASlowFetchGoesOnAndOnlyAStallEndsIt) {
    const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
    struct Case {
        uint64_t base, bytes_per_sec;
        int seconds;    // the trickle's length
        int still = 0;  // seconds without a byte after it
        uint64_t expected;
        bool slow;  // shown slow at the end
        bool stop;  // ended "slow"
    } cases[] = {
        {0, 50'000, 40, 0, 100'000'000, true, false},     // 1 MB in the last 20 s, after 30 s
        {0, 50'000, 400, 0, 100'000'000, true, false},    // however long it takes
        {0, 1'000, 100, 0, 100'000'000, true, false},     // a byte still counts
        {0, 50'000, 29, 0, 100'000'000, false, false},    // too early
        {0, 200'000, 40, 0, 100'000'000, false, false},   // fast enough
        {1'000'000, 0, 100, 0, 1'000'000, false, false},  // everything arrived
        {0, 50'000, 10, 59, 100'000'000, true, false},    // stalled, not for long enough
        {0, 50'000, 10, 60, 100'000'000, true, true},     // stalled
        {0, 0, 0, 60, 100'000'000, true, true},           // never a byte
    };
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes_per_sec) + " " + std::to_string(c.seconds) + " " +
                     std::to_string(c.still));
        FetchProgress p;
        p.sizes = {c.expected};
        p.started = t0;
        FetchFigures f;
        std::optional<std::string> stop;
        for (int s = 0; s <= c.seconds + c.still && !stop; ++s) {
            const auto at = t0 + std::chrono::seconds(s);
            // A trickle: one line a second, ticks between; then only ticks.
            if (s <= c.seconds)
                stop = step_fetch_progress(
                    p, out("CVP " + std::to_string(c.base + c.bytes_per_sec * s) + " NA NA 1"), at,
                    {}, f);
            if (auto tick = step_fetch_progress(p, kTick, at + 400ms, {}, f)) stop = tick;
        }
        EXPECT_EQ(f.slow, c.slow);
        EXPECT_EQ(stop.has_value(), c.stop);
        if (stop) {
            EXPECT_EQ(*stop, "slow");
        }
        // The window keeps about 20 s.
        EXPECT_LE(p.samples.size(), 44u);
    }
}

TEST(LinkProgress, EngineFractionResultAndSilence) {
    const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
    EngineProgress p;
    p.started = p.last_output = t0;
    EngineLimits l;
    struct Case {
        const char* line;
        std::optional<double> pct, eta;
    } cases[] = {{"P 0.5", 0.5, 10.0}, {"P 0.01", 0.01, 0.0}, {"P 1.7", 1.0, 0.0},
                 {"P -3", 0.0, 0.0},   {"P x", {}, {}},       {"P", {}, {}}};
    for (auto c : cases) {
        auto s = step_engine_progress(p, out(c.line), t0 + 10s, l);
        EXPECT_FALSE(s.stop);
        EXPECT_EQ(s.pct_eta.has_value(), c.pct.has_value()) << c.line;
        if (c.pct && s.pct_eta) {
            EXPECT_DOUBLE_EQ(s.pct_eta->first, *c.pct) << c.line;
            EXPECT_DOUBLE_EQ(s.pct_eta->second, *c.eta) << c.line;
        }
    }
    step_engine_progress(p, out("OK   /w/out.mp4  "), t0 + 10s, l);
    step_engine_progress(p, out("ERR  no space "), t0 + 10s, l);
    EXPECT_EQ(p.ok, "/w/out.mp4");
    EXPECT_EQ(p.err, "no space");

    // Silence is standard output's: error lines don't count, ticks decide.
    for (bool network : {true, false}) {
        EngineProgress q;
        q.network = network;
        q.started = q.last_output = t0;
        step_engine_progress(q, {ChildStream::err, "still here"}, t0 + 95s, l);
        auto at91 = step_engine_progress(q, kTick, t0 + 91s, l);
        EXPECT_EQ(at91.stop.has_value(), network);
        auto at301 = step_engine_progress(q, kTick, t0 + 301s, l);
        ASSERT_TRUE(at301.stop);
        EXPECT_EQ(*at301.stop, network ? "slow" : "unknown");
        step_engine_progress(q, out("noise"), t0 + 301s, l);
        EXPECT_FALSE(step_engine_progress(q, kTick, t0 + 302s, l).stop);
    }
}

}  // namespace
}  // namespace cv::linkdl
