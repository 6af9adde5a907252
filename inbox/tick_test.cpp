// The inbox tick: refreshes when a visited folder moved, while files
// settle, and at least every 15 s; the timeline every 20 s.
#include "inbox/tick.h"

#include <gtest/gtest.h>

#include "inbox/ops.h"
#include "inbox/test_support.h"

namespace cv::inbox {
namespace {

using testing::InboxTest;

class InboxTick : public InboxTest {
  protected:
    void SetUp() override {
        InboxTest::SetUp();
        now_ = std::chrono::steady_clock::now();
        set_inbox_clock_for_tests([this] { return now_; });
    }
    void pass(int secs) { now_ += std::chrono::seconds(secs); }
    std::chrono::steady_clock::time_point now_;
};

TEST_F(InboxTick, RefreshesOnAMovedFolderWhileSettlingAndEvery15Seconds) {
    downloads();
    TickState st = start_tick();
    EXPECT_EQ(bridge_asks(), 0);
    pass(1);
    EXPECT_FALSE(tick_once(st)) << "a quiet tick only reads the stamps";
    EXPECT_EQ(bridge_asks(), 1) << "the first tick asks for the timeline";

    // A new file moves the folder's stamp: the next tick lists it.
    auto f = clip(downloads() / "new.mp4");
    pass(1);
    EXPECT_TRUE(tick_once(st));
    EXPECT_EQ(kind_of(f), "dl");

    // An empty file keeps the inbox settling: a refresh every 2 s.
    testing::write_bytes(downloads() / "growing.mp4", "");
    pass(1);
    EXPECT_TRUE(tick_once(st));
    pass(1);
    EXPECT_FALSE(tick_once(st));
    pass(1);
    EXPECT_TRUE(tick_once(st));
    fs::remove(downloads() / "growing.mp4");
    pass(1);
    EXPECT_TRUE(tick_once(st)) << "the folder moved";

    // Nothing at all: every 15 s, and the timeline every 20 s.
    int asks = bridge_asks();
    int refreshes = 0;
    for (int i = 0; i < 30; ++i) {
        pass(1);
        refreshes += tick_once(st);
    }
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(bridge_asks() - asks, 1);

    // A folder that vanished changes the stamps too.
    fs::remove_all(downloads());
    pass(1);
    EXPECT_TRUE(tick_once(st));
}

// An empty file that stays as it is (a download that stopped, or a file
// dropped empty) is looked at after 2 s, 4 s and 8 s, then costs nothing
// beyond the 15 s round; once it has bytes it is listed.
TEST_F(InboxTick, AnEmptyFileThatStaysTheSameIsLeftAloneAfterGrowingWaits) {
    for (bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped" : "in Downloads");
        downloads();
        const fs::path f = dropped ? dir("Elsewhere") / "dropped.mp4" : downloads() / "stopped.mp4";
        testing::write_bytes(f, "");
        if (dropped) {
            EXPECT_EQ(inbox_drop({f.string()}), 1u);
        }
        TickState st = start_tick();
        std::vector<int> refreshed;
        for (int second = 1; second <= 120; ++second) {
            pass(1);
            if (tick_once(st)) refreshed.push_back(second);
        }
        ASSERT_FALSE(refreshed.empty());
        EXPECT_EQ(refreshed.front(), dropped ? 4 : 2) << "the first look again";
        // After the looks with growing waits, only the 15 s round.
        EXPECT_LE(refreshed.size(), 3u + 120 / 15) << ::testing::PrintToString(refreshed);
        for (size_t i = 1; i < refreshed.size(); ++i)
            EXPECT_GE(refreshed[i] - refreshed[i - 1], std::min<int>(4 << (i - 1), 15))
                << ::testing::PrintToString(refreshed);
        EXPECT_TRUE(inbox_items().empty());

        clip(f, 30, "whole now");
        pass(15);
        EXPECT_TRUE(tick_once(st));
        EXPECT_EQ(kind_of(f), dropped ? "drop" : "dl");
        fs::remove(f);
        pass(1);
        tick_once(st);
    }
}

}  // namespace
}  // namespace cv::inbox
