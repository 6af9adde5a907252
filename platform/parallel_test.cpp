#include "platform/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace cv::platform {
namespace {

struct Runs {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    std::set<std::thread::id> threads;
};

Runs run(uint64_t count, uint64_t least, unsigned max_runs) {
    Runs r;
    std::mutex mu;
    in_parallel(
        count, least,
        [&](uint64_t first, uint64_t last) {
            std::lock_guard lock(mu);
            r.ranges.emplace_back(first, last);
            r.threads.insert(std::this_thread::get_id());
        },
        max_runs);
    return r;
}

// Every item is in exactly one run, runs are of neighbours, and there are
// no more runs than asked for nor runs shorter than `least` but the last.
TEST(InParallel, EveryItemOnceInRunsOfNeighbours) {
    struct Case {
        uint64_t count, least;
        unsigned max_runs;
    };
    for (const Case c : {Case{1000, 10, 4}, Case{1000, 600, 4}, Case{7, 1, 3}, Case{5, 100, 4},
                         Case{1, 1, 4}, Case{0, 1, 4}, Case{1000, 1, 1}}) {
        SCOPED_TRACE(std::to_string(c.count) + "/" + std::to_string(c.least));
        auto r = run(c.count, c.least, c.max_runs);
        std::vector<int> seen(c.count, 0);
        for (auto [first, last] : r.ranges) {
            ASSERT_LT(first, last);
            ASSERT_LE(last, c.count);
            for (uint64_t i = first; i < last; ++i) ++seen[i];
        }
        for (uint64_t i = 0; i < c.count; ++i) ASSERT_EQ(seen[i], 1) << i;
        EXPECT_LE(r.ranges.size(), c.max_runs);
        if (c.count > 0) {
            EXPECT_LE(r.ranges.size(), std::max<uint64_t>(1, c.count / c.least));
        }
    }
}

// A small pass stays on the caller's thread.
TEST(InParallel, SmallPassRunsOnTheCallersThread) {
    auto r = run(50, 100, 4);
    ASSERT_EQ(r.ranges.size(), 1u);
    EXPECT_EQ(*r.threads.begin(), std::this_thread::get_id());
}

// A piece that throws (out of memory, a bad item) ends the run: the first
// exception reaches the caller once every helper is done, whichever thread
// ran the piece, also when every piece throws at once.
TEST(InPieces, APieceThatThrowsReachesTheCallerAfterTheHelpersEnd) {
    struct Bad {
        size_t from;
    };
    const size_t count = 64 * 1024, per = 1024;
    constexpr size_t kEvery = SIZE_MAX;
    for (size_t throwing : {size_t{0}, size_t{5}, count / per - 1, kEvery}) {
        SCOPED_TRACE("piece " + std::to_string(throwing));
        std::atomic<size_t> ran{0};
        try {
            in_pieces(count, per, 1, [&](size_t from, size_t) {
                ++ran;
                if (throwing == kEvery || from / per == throwing) throw Bad{from};
            });
            ADD_FAILURE() << "no exception";
        } catch (const Bad& b) {
            if (throwing != kEvery) {
                EXPECT_EQ(b.from, throwing * per);
            }
        }
        EXPECT_LE(ran.load(), count / per);
    }
    std::vector<int> done(10000, 0);
    in_pieces(done.size(), 7, 1, [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) ++done[i];
    });
    EXPECT_EQ(std::count(done.begin(), done.end(), 1), 10000);
}

// The runs of neighbours hand a throwing run's exception on the same way.
// The first and the last run throw in turn: which runs there are depends on
// the machine's usable cores, those two are there on any machine.
TEST(InParallel, ARunThatThrowsReachesTheCallerAfterTheOthersEnd) {
    constexpr uint64_t kCount = 4000;
    for (bool last : {false, true}) {
        SCOPED_TRACE(last ? "the last run" : "the first run");
        std::atomic<int> started{0}, ended{0};
        try {
            in_parallel(
                kCount, 1000,
                [&](uint64_t first, uint64_t end) {
                    ++started;
                    struct Ended {
                        std::atomic<int>& n;
                        ~Ended() { ++n; }
                    } on_end{ended};
                    if (last ? end == kCount : first == 0) throw std::runtime_error("run");
                },
                4);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error&) {
            EXPECT_EQ(ended.load(), started.load()) << "a run still going";
        }
    }
}

}  // namespace
}  // namespace cv::platform
