// The download plan over small format tables: the height and format
// choice, sound only, the segment rules and the engine flags.
#include "linkdl/plan.h"

#include <gtest/gtest.h>

namespace cv::linkdl {
namespace {

LinkFormat fmt_of(std::string id, uint32_t h, std::string vcodec, std::string acodec,
                  std::string ext = "mp4", std::string protocol = "https", uint64_t size = 100) {
    LinkFormat f;
    f.format_id = std::move(id);
    f.height = h;
    f.width = h * 16 / 9;
    f.vcodec = vcodec;
    f.acodec = acodec;
    f.has_video = !vcodec.empty() && vcodec != "none";
    f.has_audio = !acodec.empty() && acodec != "none";
    f.ext = std::move(ext);
    f.protocol = std::move(protocol);
    f.url = "https://cdn.example/" + f.format_id;
    f.size = size;
    return f;
}

LdItem ask(uint32_t quality, bool audio = false, std::optional<double> from = {},
           std::optional<double> to = {}) {
    LdItem i;
    i.quality = quality;
    i.audio_only = audio;
    i.from = from;
    i.to = to;
    return i;
}

Json info(double duration) {
    return Json::object({{"duration", duration}});
}

TEST(LinkPlan, ChoosesTheHeightAndPairsSeparateSound) {
    std::vector<LinkFormat> fs{fmt_of("a", 2160, "vp09", "none"), fmt_of("b", 1440, "vp09", "none"),
                               fmt_of("c", 720, "avc1.4d", "none"),
                               fmt_of("d", 360, "avc1", "none"),
                               fmt_of("s", 0, "none", "mp4a.40.2", "m4a")};
    struct Case {
        uint32_t quality;
        const char* picked;
    } cases[] = {{1080, "c"}, {240, "d"}, {0, "a"}, {720, "c"}, {1440, "b"}};
    for (auto c : cases) {
        auto p = plan_download(info(60), fs, ask(c.quality));
        ASSERT_TRUE(p) << c.quality;
        EXPECT_EQ(p->video->format_id, c.picked) << c.quality;
        ASSERT_TRUE(p->audio);
        EXPECT_EQ(p->audio->format_id, "s");
        EXPECT_FALSE(p->direct);
        auto chosen = p->chosen();
        ASSERT_EQ(chosen.size(), 2u);
        EXPECT_EQ(chosen[1].format_id, "s");
    }
    auto vp9 = plan_download(info(60), fs, ask(0));
    EXPECT_TRUE(vp9->recode);
    EXPECT_EQ(vp9->stage, "Перевожу в формат DaVinci");
    auto h264 = plan_download(info(60), fs, ask(720));
    EXPECT_FALSE(h264->recode);
    EXPECT_EQ(h264->stage, "Склеиваю картинку и звук");
}

TEST(LinkPlan, PictureWithoutAnySoundOnlyFormatIsPictureOnly) {
    // Sound exists only in a combined format of another height.
    std::vector<LinkFormat> fs{fmt_of("v", 720, "avc1", "none"), fmt_of("m", 360, "avc1", "mp4a")};
    auto p = plan_download(info(10), fs, ask(720));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->video->format_id, "v");
    EXPECT_FALSE(p->audio);
    EXPECT_FALSE(p->direct);
}

TEST(LinkPlan, DirectOnlyForOneProgressiveH264Mp4OverHttp) {
    struct Case {
        LinkFormat f;
        bool audio_only;
        bool direct;
    } cases[] = {
        {fmt_of("p", 720, "avc1.64", "mp4a"), false, true},
        {fmt_of("p", 720, "avc1.64", "mp4a", "webm"), false, false},
        {fmt_of("p", 720, "avc1.64", "mp4a", "mp4", "m3u8_native"), false, false},
        {fmt_of("p", 720, "vp9", "mp4a"), false, false},
        {fmt_of("p", 720, "avc1.64", "mp4a"), true, false},
    };
    for (const auto& c : cases) {
        auto p = plan_download(info(10), {c.f}, ask(0, c.audio_only));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->direct, c.direct) << c.f.ext << " " << c.f.protocol << " " << c.f.vcodec;
    }
    auto vp9 = plan_download(info(10), {fmt_of("p", 720, "vp9", "mp4a")}, ask(0));
    EXPECT_TRUE(vp9->recode);
    EXPECT_EQ(vp9->stage, "Перевожу в формат DaVinci");
}

TEST(LinkPlan, SoundOnlyTakesTheBestSoundElseTheSmallestCombined) {
    std::vector<LinkFormat> fs{fmt_of("m1", 720, "avc1", "mp4a", "mp4", "https", 900),
                               fmt_of("m2", 360, "avc1", "mp4a", "mp4", "https", 300),
                               fmt_of("m3", 240, "avc1", "mp4a", "mp4", "https", 300)};
    auto p = plan_download(info(10), fs, ask(1080, true));
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->video);
    EXPECT_EQ(p->audio->format_id, "m2");
    EXPECT_EQ(p->stage, "Достаю звук");
    auto none = plan_download(info(10), {fmt_of("v", 720, "avc1", "none")}, ask(0, true));
    ASSERT_FALSE(none);
    // Nothing fits: its own kind, not "the video is gone".
    EXPECT_EQ(none.error().kind, "no_audio");
    EXPECT_EQ(none.error().text, "нет звука");
    auto blind = plan_download(info(10), {fmt_of("s", 0, "none", "opus")}, ask(0));
    ASSERT_FALSE(blind);
    EXPECT_EQ(blind.error().kind, "no_video");
    EXPECT_EQ(blind.error().text, "нет картинки");
}

TEST(LinkPlan, SegmentRules) {
    const std::vector<LinkFormat> fs{fmt_of("p", 720, "avc1", "mp4a")};
    struct Case {
        double duration;
        std::optional<double> from, to;
        bool ok;
        bool cut;
        double from_out, end_out;
    } cases[] = {
        {60, 0.0, 60.0, true, false, 0, 60},  // the whole video
        {60, 0.0, 59.97, true, false, 0, 59.97},
        {60, 0.04, {}, true, false, 0.04, 60},  // starts within 0.05 s
        {60, -5.0, 20.0, true, true, 0, 20},
        {60, 10.0, 0.0, true, true, 10, 60},    // to 0 ends at the duration
        {60, 10.0, 90.0, true, true, 10, 60},   // past the end
        {0, 5.0, 9.0, true, true, 5, 9},        // no known length
        {0, 5.0, {}, true, false, 5, 0},        // no end at all: no cut, no failure
        {60, 10.0, 10.03, false, false, 0, 0},  // empty
        {60, 2.5, 7.5, true, true, 2.5, 7.5},
    };
    for (const auto& c : cases) {
        auto p = plan_download(info(c.duration), fs, ask(0, false, c.from, c.to));
        ASSERT_EQ(p.has_value(), c.ok) << c.from.value_or(-1) << "-" << c.to.value_or(-1);
        if (!c.ok) {
            EXPECT_EQ(p.error().kind, "unknown");
            EXPECT_EQ(p.error().text, "пустой отрезок");
            continue;
        }
        EXPECT_EQ(p->cut, c.cut) << c.from.value_or(-1) << "-" << c.to.value_or(-1);
        EXPECT_DOUBLE_EQ(p->from, c.from_out);
        EXPECT_DOUBLE_EQ(p->end, c.end_out);
        if (c.cut) {
            EXPECT_EQ(p->stage, "Вырезаю отрезок");
            EXPECT_TRUE(p->cut_from_urls);
            EXPECT_FALSE(p->direct);
        }
    }
    // A fragmented format without an address is cut from the fetched files.
    LinkFormat dash = fmt_of("d", 720, "avc1", "mp4a", "mp4", "http_dash_segments");
    dash.url.clear();
    auto p = plan_download(info(60), {dash}, ask(0, false, 5.0, 10.0));
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->cut);
    EXPECT_FALSE(p->cut_from_urls);
}

}  // namespace
}  // namespace cv::linkdl
