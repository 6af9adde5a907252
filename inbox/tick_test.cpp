// The inbox tick: refreshes when a visited folder moved, while files
// settle, and at least every 15 s; the timeline every 20 s.
#include "inbox/tick.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace cv::inbox
