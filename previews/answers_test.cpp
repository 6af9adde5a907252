// Answers of the preview service copied into items: every key's JSON type
// rules, and what each operation leaves alone.
#include "previews/answers.h"

#include <gtest/gtest.h>

namespace cv::previews {
namespace {

Json parse(std::string_view text) {
    return json::parse(text).value();
}

TEST(PreviewMedia, ReadsEachKeyByItsJsonType) {
    struct Case {
        std::string answer;
        std::function<bool(const FootItem&)> holds;
        std::string what;
    };
    const std::vector<Case> cases = {
        {R"({"w":640.0})", [](auto& i) { return i.w == 0; }, "a fraction is no width"},
        {R"({"w":"640"})", [](auto& i) { return i.w == 0; }, "a text is no width"},
        {R"({"w":-1})", [](auto& i) { return i.w == 0; }, "a negative width is 0"},
        {R"({"w":4294967297})", [](auto& i) { return i.w == 1; }, "the low 32 bits stay"},
        {R"({"w":1920,"h":1080})", [](auto& i) { return i.w == 1920 && i.h == 1080; }, "sizes"},
        {R"({"fps":25})", [](auto& i) { return i.fps == 25.0; }, "an integer rate"},
        {R"({"fps":29.97})", [](auto& i) { return i.fps == 29.97; }, "a fraction stays"},
        {R"({"dur":"5"})", [](auto& i) { return i.dur == 0.0; }, "a text is no length"},
        {R"({"codec":null})", [](auto& i) { return i.codec.empty(); }, "null codec"},
        {R"({"codec":"h264","pix_fmt":"yuv420p"})",
         [](auto& i) { return i.codec == "h264" && i.pix_fmt == "yuv420p"; }, "texts"},
        {R"({"alpha":1,"audio":true})", [](auto& i) { return !i.alpha && i.audio; },
         "flags only from true"},
        {R"({"play_original":true,"preview":"p.mp4"})",
         [](auto& i) { return i.play_original && i.preview == "p.mp4"; }, "proxy and original"},
        {R"({"frames":10,"fw":160,"fh":90,"sprite":"s.jpg","poster":"p.webp"})",
         [](auto& i) {
             return i.frames == 10 && i.fw == 160 && i.fh == 90 && i.sprite == "s.jpg" &&
                    i.poster == "p.webp";
         },
         "hover strip"},
        {R"([1,2,3])", [](auto& i) { return i.ready && i.w == 0 && i.poster.empty(); },
         "not an object: every field empty, still ready"},
    };
    for (const auto& c : cases) {
        FootItem item;
        item.w = 7;
        item.poster = "old";
        apply_preview_media(item, parse(c.answer));
        EXPECT_TRUE(c.holds(item)) << c.what << ": " << c.answer;
    }
}

TEST(PreviewMedia, MarksReadyClearsTheErrorAndKeepsStillAndTheOtherSheets) {
    FootItem item;
    item.still = true;
    item.err = "cloud";
    item.view = "v.mp4";
    item.scrub = footage::Scrub{"s.jpg", 4, 2, 10, 10, 1.0};
    item.loop = footage::Loop{"l.jpg", 4, 2, 10, 10, 8.0};
    apply_preview_media(item, parse(R"({"still":false,"id":3,"ok":true})"));
    EXPECT_TRUE(item.still);
    EXPECT_TRUE(item.ready);
    EXPECT_EQ(item.err, "");
    EXPECT_EQ(item.view, "v.mp4");
    EXPECT_TRUE(item.scrub && item.loop);

    FootItem moving;
    apply_preview_media(moving, parse(R"({"still":true})"));
    EXPECT_TRUE(moving.still);
}

TEST(PreviewSheets, ScrubLoopAndViewReplaceOrDropTheirField) {
    struct Case {
        std::string answer;
        bool scrub;  // a sheet is there afterwards
        bool loop;
        std::string view;
    };
    const std::vector<Case> cases = {
        {R"({"ok":true})", false, false, ""},
        {R"({"scrub":null,"loop":null,"view":null})", false, false, ""},
        {R"({"scrub":{},"loop":{},"view":"v.mp4"})", true, true, "v.mp4"},
        {R"({"scrub":{"n":1.5},"loop":{"fps":"8"},"view":3})", false, false, ""},
        {R"({"scrub":{"n":1,"n":2},"loop":{"n":-1}})", false, false, ""},
        {R"({"scrub":["a.jpg",10,5,160,90,12.5],"loop":{"sheet":"l.jpg","x":{"deep":[1]}}})", true,
         true, ""},
    };
    for (const auto& c : cases) {
        FootItem item;
        item.scrub = footage::Scrub{"old.jpg"};
        item.view = "old.mp4";
        auto a = parse(c.answer);
        apply_preview_scrub(item, a);
        apply_view_reply(item, a);
        EXPECT_EQ(item.scrub.has_value(), c.scrub) << c.answer;
        EXPECT_EQ(loop_from_answer(a).has_value(), c.loop) << c.answer;
        EXPECT_EQ(item.view, c.view) << c.answer;
    }
    FootItem item;
    apply_preview_scrub(item, parse(R"({"scrub":["a.jpg",10,5,160,90,12.5]})"));
    EXPECT_EQ(*item.scrub, (footage::Scrub{"a.jpg", 10, 5, 160, 90, 12.5}));
    auto loop = loop_from_answer(parse(R"({"loop":{"sheet":"l.jpg","n":24,"cols":6,"fps":8}})"));
    EXPECT_EQ(*loop, (footage::Loop{"l.jpg", 24, 6, 0, 0, 8.0}));
}

}  // namespace
}  // namespace cv::previews
