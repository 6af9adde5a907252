// Links, formats, ranks, labels and site names: pure functions, tables of cases.
#include "linkdl/formats.h"

#include <gtest/gtest.h>

#include "linkdl/url.h"

namespace cv::linkdl {
namespace {

TEST(LinkCheck, NormalisesOrRefuses) {
    const std::string long_ok = "https://a.b/" + std::string(4096 - 12, 'x');
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  example.com/watch?v=1 \n", "https://example.com/watch?v=1"},
        {"https://example.com/x", "https://example.com/x"},
        {"http://localhost:8080/clip.mp4", "http://localhost:8080/clip.mp4"},
        {"http://127.0.0.1:9/clip.mpd", "http://127.0.0.1:9/clip.mpd"},
        {"https://пример.рф/видео", "https://пример.рф/видео"},
        {long_ok, long_ok},
        {long_ok + "x", ""},
        {"", ""},
        {"   ", ""},
        {"https://a.com/x\ty", ""},
        {"https://a.com/x\ny", ""},
        {"https://a.com/x y", ""},
        {"-o/tmp/x.com", ""},
        {"localhost:8080", ""},  // no scheme, no dot
        {"ftp://example.com/x", ""},
        {"file:///etc/passwd", ""},
        {"HTTPS://example.com", ""},  // not a scheme of ours: "https://" goes in front
        {"http://intranet/x", ""},
        {"javascript:alert(1).x", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(check_link_url(c.in), c.out) << c.in;
}

TEST(LinkCheck, KeysAndSites) {
    EXPECT_EQ(link_key("https://example.com/x"), link_key(check_link_url("example.com/x")));
    EXPECT_NE(link_key("https://example.com/x"), link_key("https://example.com/x/"));
    EXPECT_EQ(link_key("https://example.com/x").size(), 16u);
    EXPECT_TRUE(is_probe_key(link_key("anything")));
    for (std::string bad : {"", "0123456789abcde", "0123456789abcdef0", "0123456789ABCDEF", "../x",
                            "0123456789abcdeg", "../../../../etc/"})
        EXPECT_FALSE(is_probe_key(bad)) << bad;

    struct Case {
        std::string link, host, site;
    } cases[] = {
        {"https://www.youtube.com/watch?v=1", "youtube.com", "youtube.com"},
        {"https://www.www.m.example.com/", "m.example.com", "example.com"},
        {"https://a.b.c/x", "a.b.c", "b.c"},
        {"https://x.y.co.uk/", "x.y.co.uk", "co.uk"},
        {"http://localhost:8080/", "localhost", "localhost"},
        {"https://EXAMPLE.com:8443/x", "example.com", "example.com"},
        {"https://пример.рф/", "xn--e1afmkfd.xn--p1ai", "xn--e1afmkfd.xn--p1ai"},
        {"not a link", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(link_host(c.link), c.host) << c.link;
        EXPECT_EQ(link_site_key(c.link), c.site) << c.link;
    }
    EXPECT_EQ(url_path_extension("https://i.example.com/a/b.WEBP?x=1.png"), "webp");
    EXPECT_EQ(url_path_extension("https://i.example.com/a/b.gif"), "gif");
    EXPECT_EQ(url_path_extension("://nothing"), "");
}

Json fmt(Json o) {
    if (!o.contains("url")) o["url"] = "https://cdn/x";
    return o;
}

TEST(LinkFormats, ClassifiesEachShape) {
    struct Case {
        Json format;
        bool kept, video, audio;
    } cases[] = {
        {fmt({{"vcodec", "none"}, {"acodec", "mp4a.40.2"}}), true, false, true},
        {fmt({{"acodec", "none"}, {"height", 720}}), true, true, false},
        {fmt({{"ext", "m4a"}, {"video_ext", "mp4"}}), true, false, true},
        {fmt({{"ext", "mp4"}}), true, true, true},
        {fmt({{"ext", "xyz"}}), false, false, false},
        {fmt({{"vcodec", "avc1.64001f"}, {"acodec", "opus"}}), true, true, true},
        {fmt({{"vcodec", "vp9"}, {"acodec", "none"}}), true, true, false},
        {fmt({{"video_ext", "webm"}, {"audio_ext", "none"}}), true, true, false},
        {fmt({{"format_note", "Storyboard"}, {"height", 90}}), false, false, false},
        {fmt({{"ext", "mhtml"}, {"height", 90}}), false, false, false},
        {fmt({{"has_drm", true}, {"height", 90}}), false, false, false},
        {Json{{"height", 90}, {"vcodec", "avc1"}}, false, false, false},  // no address
        {Json{{"height", 90}, {"vcodec", "avc1"}, {"fragments", Json::array()}}, true, true, false},
    };
    for (const auto& c : cases) {
        auto list = parse_link_formats(Json{{"formats", Json::array({c.format})}});
        ASSERT_EQ(list.size(), c.kept ? 1u : 0u) << c.format.dump();
        if (!c.kept) continue;
        EXPECT_EQ(list[0].has_video, c.video) << c.format.dump();
        EXPECT_EQ(list[0].has_audio, c.audio) << c.format.dump();
    }
    // No formats: the info object is the one format.
    auto single = parse_link_formats(Json{{"url", "https://x/y.mp4"}, {"ext", "mp4"}});
    ASSERT_EQ(single.size(), 1u);
    EXPECT_TRUE(single[0].has_video && single[0].has_audio);
    // A fragmented format has no address and is not direct.
    auto frag = parse_link_formats(
        Json{{"formats", {{{"height", 90}, {"vcodec", "avc1"}, {"fragments", {1}}}}}});
    ASSERT_EQ(frag.size(), 1u);
    EXPECT_EQ(frag[0].url, "");
    EXPECT_FALSE(std::get<3>(video_format_rank(frag[0])));
}

TEST(LinkFormats, ReadsSizesAndDefaults) {
    auto one = [](Json f, double duration = 10) {
        return parse_link_formats(
            Json{{"duration", duration}, {"formats", Json::array({fmt(std::move(f))})}})[0];
    };
    EXPECT_EQ(one({{"ext", "mp4"}, {"filesize", 1000}, {"filesize_approx", 5}}).size, 1000u);
    EXPECT_EQ(one({{"ext", "mp4"}, {"filesize", 0}, {"filesize_approx", 500.7}}).size, 500u);
    EXPECT_EQ(one({{"ext", "mp4"}, {"filesize", 0}, {"filesize_approx", 0}, {"tbr", 8}}).size,
              10'000u);  // 8 kbit/s x 125 x 10 s
    EXPECT_EQ(one({{"ext", "mp4"}}).size, 0u);
    EXPECT_EQ(one({{"ext", "mp4"}, {"tbr", -5}}).size, 0u);
    auto d = one({{"ext", "m4a"}, {"VCODEC", "x"}, {"acodec", "MP4A.40.2"}, {"height", 1.5}});
    EXPECT_EQ(d.language_preference, -1);
    EXPECT_EQ(d.audio_channels, 2u);
    EXPECT_EQ(d.acodec, "mp4a.40.2");
    EXPECT_EQ(d.height, 0u);
    EXPECT_EQ(one({{"ext", "mp4"}, {"language_preference", 1.5}}).language_preference, -1);
    EXPECT_EQ(one({{"ext", "mp4"}, {"language_preference", 3}}).language_preference, 3);
}

LinkFormat video(std::string vcodec, double fps, uint32_t h, double tbr = 0,
                 std::string url = "https://x") {
    LinkFormat f;
    f.vcodec = std::move(vcodec);
    f.fps = fps;
    f.height = h;
    f.tbr = tbr;
    f.url = std::move(url);
    f.has_video = true;
    f.acodec = "none";
    return f;
}

LinkFormat sound(std::string acodec, double abr, std::string id = "a") {
    LinkFormat f;
    f.acodec = std::move(acodec);
    f.abr = abr;
    f.format_id = std::move(id);
    f.url = "https://x";
    f.has_audio = true;
    f.vcodec = "none";
    return f;
}

TEST(LinkFormats, PicksTheBestPictureAndSound) {
    // The H.264 family first, then the frame rate, then the bitrate.
    auto v = rank_video_format({video("vp09.00", 60, 1080), video("avc1.640028", 30, 1080)}, 1080);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->vcodec, "avc1.640028");
    v = rank_video_format({video("avc1", 60, 720, 100), video("avc1", 30, 720, 900)}, 720);
    EXPECT_EQ(v->fps, 60);
    v = rank_video_format({video("av01", 30, 720, 1, "a"), video("av01", 30, 720, 1, "b")}, 720);
    EXPECT_EQ(v->url, "b");  // a complete tie: the later one
    EXPECT_FALSE(rank_video_format({video("avc1", 30, 720)}, 1080));

    auto with_lang = sound("opus", 50);
    with_lang.language_preference = 0;
    EXPECT_EQ(rank_audio_format({with_lang, sound("mp4a.40.2", 128)})->acodec, "opus");
    EXPECT_EQ(rank_audio_format({sound("mp4a.40.2", 128, "drc-1"), sound("mp4a.40.2", 128, "b")})
                  ->format_id,
              "b");
    EXPECT_EQ(rank_audio_format({sound("opus", 160), sound("mp4a.40.2", 128)})->acodec,
              "mp4a.40.2");
    auto surround = sound("mp4a.40.2", 384);
    surround.audio_channels = 6;
    EXPECT_EQ(rank_audio_format({surround, sound("mp4a.40.2", 96)})->abr, 96);
    // Without sound-only formats: the smallest combined one (first of equal).
    auto both = [](uint64_t size, std::string id) {
        LinkFormat f = video("avc1", 30, 360);
        f.has_audio = true;
        f.size = size;
        f.format_id = std::move(id);
        return f;
    };
    EXPECT_EQ(rank_audio_format({both(9, "a"), both(5, "b"), both(5, "c")})->format_id, "b");
    EXPECT_FALSE(rank_audio_format({video("avc1", 30, 360)}));

    EXPECT_EQ(available_heights({video("a", 0, 720), video("b", 0, 1080), video("c", 0, 720),
                                 video("d", 0, 0), sound("mp4a", 1)}),
              (std::vector<uint32_t>{1080, 720}));
}

TEST(LinkFormats, LabelsQualitiesAndEstimates) {
    struct Label {
        uint32_t h, w;
        std::string label;
    } labels[] = {{1920, 1080, "1080p"}, {2160, 3840, "4K"}, {1080, 0, "1080p"},
                  {0, 1920, "Видео"},    {4320, 7680, "8K"}, {720, 1280, "720p"}};
    for (const auto& l : labels) EXPECT_EQ(quality_label(l.h, l.w), l.label) << l.h << "x" << l.w;

    auto vp9 = video("vp9", 25, 1080);
    vp9.width = 1920;
    vp9.size = 1000;
    auto avc = video("avc1.640028", 30, 720);
    avc.width = 1280;
    avc.size = 500;
    avc.has_audio = true;  // its own sound: nothing added
    auto none = video("", 0, 480);
    none.size = 100;
    auto q = prefer_video_codec({1080, 720, 480, 360}, {vp9, avc, none}, 77, 60);
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].label, "1080p");
    EXPECT_TRUE(q[0].recode);
    EXPECT_EQ(q[0].recode_sec, 16);  // 1080 x 1920 x 25 x 60 / 195e6 = 15.95
    EXPECT_EQ(q[0].size, 1077u);
    EXPECT_FALSE(q[1].recode);
    EXPECT_EQ(q[1].recode_sec, 0);
    EXPECT_EQ(q[1].size, 500u);
    EXPECT_FALSE(q[2].recode);  // no codec named

    auto bare = video("vp9", 0, 1080);  // no width, no fps: 1920 wide at 30
    EXPECT_EQ(prefer_video_codec({1080}, {bare}, 0, 120)[0].recode_sec, 38);
    auto vp9_30 = video("vp09.00.40.08", 30, 1080);
    vp9_30.width = 1920;
    EXPECT_EQ(prefer_video_codec({1080}, {vp9_30}, 0, 60)[0].recode_sec, 19);
}

TEST(LinkFormats, NamesCodecsAndSites) {
    auto s = [](std::string acodec, std::string ext) {
        LinkFormat f;
        f.acodec = std::move(acodec);
        f.ext = std::move(ext);
        return f;
    };
    struct Codec {
        LinkFormat f;
        std::string label;
    } codecs[] = {{s("mp4a.40.2", "m4a"), "AAC"}, {s("opus", "webm"), "Opus"},
                  {s("mp3", "mp3"), "MP3"},       {s("", "mp3"), "MP3"},
                  {s("vorbis", "ogg"), "Vorbis"}, {s("", "m4a"), "AAC"},
                  {s("", "flac"), "FLAC"},        {s("ec-3.x", "mp4"), "EC-3"}};
    for (const auto& c : codecs) EXPECT_EQ(audio_codec_label(c.f), c.label) << c.f.acodec;

    struct Site {
        Json info;
        std::string link, name;
    } sites[] = {
        {{{"extractor_key", "YoutubeTab"}}, "https://youtube.com", "YouTube"},
        {{{"extractor_key", "VKPlay"}}, "https://vk.com", "VK"},
        {{{"extractor_key", "DzenVideo"}}, "https://dzen.ru", "Дзен"},
        {{{"extractor_key", "Generic"}}, "https://www.example.com/a", "example.com"},
        {{{"extractor_key", "GENERIC"}}, "https://www.example.com/a", "example.com"},
        {Json::object(), "https://cdn.example.org/a", "cdn.example.org"},
        {{{"extractor_key", "Odnoklassniki"}}, "https://ok.ru/x", "Odnoklassniki"},
    };
    for (const auto& c : sites) EXPECT_EQ(site_display_name(c.info, c.link), c.name) << c.link;
}

}  // namespace
}  // namespace cv::linkdl
