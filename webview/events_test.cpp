#include "webview/events.h"

#include <gtest/gtest.h>

#include "core/events.h"

namespace cv::webview {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> drain(EventStream& s) {
    std::vector<std::string> out;
    while (auto f = next_event_frame(s, 0ms)) out.push_back(*f);
    return out;
}

struct Streams {
    std::shared_ptr<EventStream> main = open_event_stream("main");
    std::shared_ptr<EventStream> quick = open_event_stream("quick");
    std::shared_ptr<EventStream> editor = open_event_stream("subs_editor");
    ~Streams() {
        close_event_stream(main);
        close_event_stream(quick);
        close_event_stream(editor);
    }
};

TEST(EventRouting, BackEndAndPageEventsReachTheRightWindows) {
    struct Case {
        const char* what;
        std::function<void()> send;
        bool main, quick, editor;
    };
    const std::vector<Case> cases = {
        {"back-end event to all", [] { emit_event("footage-state", Json::object()); }, true, true,
         true},
        {"targeted event", [] { emit_event_to("main", "tray-settings", nullptr); }, true, false,
         false},
        {"quick-open emitted to all", [] { emit_event("quick-open", nullptr); }, false, true,
         false},
        {"quick-open aimed elsewhere", [] { emit_event_to("main", "quick-open", nullptr); }, false,
         true, false},
        {"page event from quick", [] { route_page_event("quick-query", Json::object(), "quick"); },
         true, false, true},
        {"page event from main", [] { route_page_event("quick-results", Json::object(), "main"); },
         false, true, true},
        {"name with a line break", [] { emit_event("a\nevent: b", nullptr); }, false, false, false},
        {"empty name", [] { emit_event("", nullptr); }, false, false, false},
    };
    install_event_sink();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Streams s;
        c.send();
        EXPECT_EQ(drain(*s.main).size(), c.main ? 1u : 0u);
        EXPECT_EQ(drain(*s.quick).size(), c.quick ? 1u : 0u);
        EXPECT_EQ(drain(*s.editor).size(), c.editor ? 1u : 0u);
    }
    set_event_sink(nullptr);
}

TEST(EventRouting, FramesAreOneLineOfCompactJson) {
    Streams s;
    route_event("subs-progress",
                Json{{"id", "p1"}, {"text", "line one\nline two"}, {"pct", nullptr}}, "");
    EXPECT_EQ(drain(*s.main),
              std::vector<std::string>{
                  "event: subs-progress\ndata: {\"id\":\"p1\",\"text\":\"line one\\nline "
                  "two\",\"pct\":null}\n\n"});
}

TEST(EventRouting, ClosedStreamsGetNothingAndWakeTheirReader) {
    auto s = open_event_stream("main");
    route_event("x", 1, "");
    close_event_stream(s);
    EXPECT_TRUE(event_stream_closed(*s));
    EXPECT_FALSE(next_event_frame(*s, 0ms));
    route_event("x", 2, "");
    EXPECT_FALSE(next_event_frame(*s, 0ms));
}

TEST(EventRouting, AStalledReaderKeepsOnlyTheNewestFrames) {
    Streams s;
    for (int i = 0; i < 5000; ++i) route_event("tick", i, "main");
    auto frames = drain(*s.main);
    ASSERT_EQ(frames.size(), 4096u);
    EXPECT_EQ(frames.back(), "event: tick\ndata: 4999\n\n");
    EXPECT_EQ(frames.front(), "event: tick\ndata: 904\n\n");
}

}  // namespace
}  // namespace cv::webview
