#pragma once
// The two line readers of a download's children: yt-dlp's fetch (its "CVP"
// progress lines, the file changes, the slow-download rule) and the link
// engine ("P", "OK", "ERR" and its silence limit). Each step is pure over
// its context and an injected time; the readers publish the figures into
// the item as rate-limited progress, never saved.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linkdl/child.h"

namespace cv::linkdl {

using SteadyTime = std::chrono::steady_clock::time_point;

// A fetch's stage, and the same while bytes arrive below the slow rate.
inline constexpr std::string_view kFetchStage = "Скачиваю";
inline constexpr std::string_view kSlowStage = "Скачиваю медленно — сайт отдаёт видео по капле";

// A progress field: a finite, not negative decimal number (-0 counts),
// truncated; 2^64 and more hold at the largest count.
std::optional<uint64_t> progress_count(std::string_view field);

// The slow rule's numbers; tests shorten the times. A slow fetch goes on
// and is shown as slow; only one that gains nothing for stall_after ends.
struct FetchLimits {
    std::chrono::seconds slow_after{30};   // the fetch must have run longer than this
    std::chrono::seconds slow_window{20};  // the rate is taken over at least this much
    double slow_rate = 100'000;            // bytes per second below which it is slow
    std::chrono::seconds stall_after{60};  // no byte for this long ends it "slow"
};
void set_fetch_limits(FetchLimits limits);
FetchLimits fetch_limits();

struct FetchProgress {
    int64_t index = -1;           // the file yt-dlp is writing, in plan order
    uint64_t received = 0;        // bytes of that file
    std::vector<uint64_t> sizes;  // expected size per file, corrected by yt-dlp's totals
    double speed = 0;
    std::deque<std::pair<SteadyTime, uint64_t>> samples;
    SteadyTime started{};
    bool seen_any = false;   // an event came in
    SteadyTime last_gain{};  // when the count last grew (the first event before any byte)
    uint64_t most = 0;       // the largest count seen
    // The largest fraction shown: yt-dlp's estimate for a stream in pieces
    // grows as the pieces come, and the bar waits for it rather than fall.
    double shown = 0;
    std::string item_id;
};

struct FetchFigures {
    uint64_t got = 0;
    uint64_t total = 0;
    double pct = 0;
    double speed = 0;
    double eta = 0;
    bool slow = false;  // bytes arrive, below the slow rate
};

// One event into the context; the figures to show (slow while the rate is
// low) and "slow" when the fetch has stalled.
std::optional<std::string> step_fetch_progress(FetchProgress& p, const ChildEvent& event,
                                               SteadyTime now, const FetchLimits& limits,
                                               FetchFigures& figures);
// The reader handed to run_link_child: the step, then the item's got,
// total, pct, speed and eta, and its stage while it is slow.
std::optional<std::string> parse_ytdlp_line(FetchProgress& p, const ChildEvent& event);

struct EngineProgress {
    SteadyTime last_output{};
    SteadyTime started{};
    std::string item_id;
    std::optional<std::string> ok;   // the produced file
    std::optional<std::string> err;  // the engine's own error text
    bool network = false;            // it reads the streams from their addresses
};

struct EngineLimits {
    std::chrono::seconds silent_network{90};
    std::chrono::seconds silent_files{300};
};
void set_engine_limits(EngineLimits limits);
EngineLimits engine_limits();

// One event; a new fraction (with its eta) when a "P" line gave one, and
// "slow" / "unknown" for an engine silent past its limit.
struct EngineStep {
    std::optional<std::string> stop;
    std::optional<std::pair<double, double>> pct_eta;
};
EngineStep step_engine_progress(EngineProgress& p, const ChildEvent& event, SteadyTime now,
                                const EngineLimits& limits);
std::optional<std::string> parse_engine_line(EngineProgress& p, const ChildEvent& event);

// The clock both readers use (the state's rate-limit clock, which tests set).
SteadyTime link_now();

}  // namespace cv::linkdl
