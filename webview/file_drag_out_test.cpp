#include "webview/file_drag_out.h"

#include <gtest/gtest.h>

namespace cv::webview {
namespace {

TEST(FileUri, EscapesEverythingButUnreservedAndSlashes) {
    struct Case {
        const char* path;
        const char* uri;
    } cases[] = {
        {"/tmp/boom.wav", "file:///tmp/boom.wav"},
        {"/home/a b/Kick_01-x~.wav", "file:///home/a%20b/Kick_01-x~.wav"},
        {"/s/100%#1?.wav", "file:///s/100%25%231%3F.wav"},
        {"/s/a+b&c;d=e,f'(g).wav", "file:///s/a%2Bb%26c%3Bd%3De%2Cf%27%28g%29.wav"},
        {"/Звуки/удар.wav", "file:///%D0%97%D0%B2%D1%83%D0%BA%D0%B8/%D1%83%D0%B4%D0%B0%D1%80.wav"},
        {"/s/line\nbreak.wav", "file:///s/line%0Abreak.wav"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_uri(c.path), c.uri) << c.path;
}

TEST(FileDragHandOver, StopsWaitingAtTheLimitAsADragWithoutDrop) {
    // Headless, nothing runs the posted start: the lost end must not hold
    // the drag thread.
    auto outcome = hand_over_file_drag([](auto) {}, std::chrono::milliseconds(20));
    EXPECT_TRUE(outcome.ran);
    EXPECT_FALSE(outcome.dropped);
}

TEST(FileDragHandOver, WithoutTheWindowNoDragRuns) {
    // Headless there is no window module: the drag is reported as not run,
    // so the caller falls back to what it does without a desktop drag.
    platform::FileDragOutcome seen{.ran = true, .dropped = true};
    begin_window_file_drag("nowhere", "file:///tmp/x.wav",
                           [&](platform::FileDragOutcome o) { seen = o; });
    EXPECT_FALSE(seen.ran);
    EXPECT_FALSE(seen.dropped);
}

}  // namespace
}  // namespace cv::webview
