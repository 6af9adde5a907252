// The link's own media facts where yt-dlp's description is silent, and the
// downloads they make possible, with Debian's yt-dlp and ffmpeg against the
// fake download host: a plain .mp4 and .webm, a page embedding a video, an
// HLS playlist (its length, a start-only cut, a missing fragment) and a long
// VP9 recode whose input has no length of its own.
#include <gtest/gtest.h>

#include <map>

#include "core/ascii.h"
#include "core/files.h"
#include "linkdl/commands.h"
#include "linkdl/download.h"
#include "linkdl/formats.h"
#include "linkdl/media_facts.h"
#include "linkdl/probe.h"
#include "linkdl/progress.h"
#include "linkdl/state.h"
#include "linkdl/test_support.h"

namespace cv::linkdl {
namespace {

using namespace test;
using namespace std::chrono_literals;

TEST(MediaFacts, ReadsFfprobesAnswer) {
    auto m = parse_ffprobe_json(R"({"streams":[
        {"codec_type":"video","codec_name":"mjpeg","width":300,"height":300,
         "disposition":{"attached_pic":1}},
        {"codec_type":"video","codec_name":"VP9","width":426,"height":240,
         "avg_frame_rate":"0/0","r_frame_rate":"30000/1001","duration":"9.5"},
        {"codec_type":"audio","codec_name":"opus","duration":"10.02"}],
        "format":{"duration":"10.020000","size":"123456","bit_rate":"98765"}})");
    ASSERT_TRUE(m);
    ASSERT_EQ(m->streams.size(), 2u);  // the cover picture is no stream of the video
    EXPECT_EQ(m->streams[0].codec, "vp9");
    EXPECT_EQ(m->streams[0].height, 240u);
    EXPECT_NEAR(m->streams[0].fps, 29.97, 0.01);
    EXPECT_DOUBLE_EQ(m->duration, 10.02);
    EXPECT_EQ(m->size, 123456u);
    for (auto bad : {"", "[]", "{\"streams\":[]}", "not json"})
        EXPECT_FALSE(parse_ffprobe_json(bad)) << bad;
    EXPECT_EQ(ytdlp_codec_name("h264"), "avc1");
    EXPECT_EQ(ytdlp_codec_name("aac"), "mp4a.40.2");
    EXPECT_EQ(ytdlp_codec_name("av1"), "av01");
}

// ffprobe reads an address through the proxy the program's own requests
// take (libcurl's choice from the environment), or not at all when it is
// one ffprobe cannot speak: never round the user's proxy.
TEST(MediaFacts, FfprobeTakesTheProgramsProxyOrDoesNotRead) {
    cv::testing::FakeHost proxy;
    const std::string at = "127.0.0.1:" + std::to_string(proxy.port());
    struct Case {
        const char* variable;
        std::string value;
        std::string url;
        std::string method, target;  // what the proxy is asked; empty: nothing at all
    } cases[] = {
        {"http_proxy", "http://" + at, "http://media.invalid/a.mp4", "GET",
         "http://media.invalid:80/a.mp4"},
        {"https_proxy", "http://" + at, "https://media.invalid/b.mp4", "CONNECT",
         "media.invalid:443"},
        {"HTTPS_PROXY", at, "https://media.invalid/c.mp4", "CONNECT", "media.invalid:443"},
        {"all_proxy", "socks5://" + at, "http://" + at + "/d.mp4", "", ""},
        {"ALL_PROXY", "https://" + at, "https://" + at + "/e.mp4", "", ""},
    };
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        cv::testing::ScopedEnv env{{"http_proxy", std::nullopt},  {"HTTP_PROXY", std::nullopt},
                                   {"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
                                   {"all_proxy", std::nullopt},   {"ALL_PROXY", std::nullopt},
                                   {"no_proxy", std::nullopt},    {"NO_PROXY", std::nullopt}};
        env.set(c.variable, c.value);
        EXPECT_FALSE(ffprobe_media(c.url, Json(), 60s));
        const auto asked = proxy.requests();
        if (c.method.empty()) {
            EXPECT_EQ(asked.size(), seen);
        } else {
            ASSERT_GT(asked.size(), seen);
            EXPECT_EQ(asked[seen].method, c.method);
            EXPECT_EQ(asked[seen].target, c.target);
        }
        seen = asked.size();
    }
}

// ffprobe follows a redirect with every header it was given: a site's
// cookies and credentials are never among them.
TEST(MediaFacts, FfprobeCarriesNoCookieToWhereARedirectLeads) {
    cv::testing::FakeHost site, other;
    cv::testing::FakeFile moved;
    moved.redirect_to = other.base() + "/b.mp4";
    site.put("/a.mp4", moved);
    const Json headers = {{"User-Agent", "UA"},
                          {"Referer", site.base() + "/watch"},
                          {"Cookie", "session=secret"},
                          {"Authorization", "Bearer secret"}};
    EXPECT_FALSE(ffprobe_media(site.base() + "/a.mp4", headers, 60s));
    const auto asked = other.requests_for("/b.mp4");
    ASSERT_FALSE(asked.empty());
    std::map<std::string, std::string> sent;
    for (const auto& [name, value] : asked.front().headers) sent[ascii_lower(name)] = value;
    EXPECT_EQ(sent["user-agent"], "UA");
    EXPECT_EQ(sent["referer"], site.base() + "/watch");
    EXPECT_FALSE(sent.contains("cookie"));
    EXPECT_FALSE(sent.contains("authorization"));
}

TEST(MediaFacts, FillsOnlyWhatTheDescriptionLacks) {
    MediaFacts file;
    file.duration = 4;
    file.size = 5000;
    file.bit_rate = 10'000;
    file.streams = {{"video", "h264", 320, 180, 25, 4}, {"audio", "aac", 0, 0, 0, 4}};
    std::vector<std::string> asked;
    auto prober = [&](const std::string& url, const Json&,
                      const std::atomic<bool>&) -> std::optional<MediaFacts> {
        asked.push_back(url);
        if (url.ends_with("broken")) return std::nullopt;
        return file;
    };
    // A page's <video src>: no codecs, height or length.
    Json page = {
        {"title", "Страница (1)"},
        {"extractor_key", "HTML5MediaEmbed"},
        {"formats",
         {{{"format_id", "0"}, {"url", "http://h/v.mp4"}, {"protocol", "http"}, {"ext", "mp4"}}}}};
    fill_missing_media_facts(page, prober);
    const Json& f = page["formats"][0];
    EXPECT_EQ(f["vcodec"], "avc1");
    EXPECT_EQ(f["acodec"], "mp4a.40.2");
    EXPECT_EQ(f["height"], 180);
    EXPECT_EQ(f["width"], 320);
    EXPECT_EQ(f["fps"], 25.0);
    EXPECT_EQ(f["filesize"], 5000);
    EXPECT_EQ(f["tbr"], 10.0);
    EXPECT_EQ(page["duration"], 4.0);
    EXPECT_EQ(page["title"], "Страница");
    EXPECT_EQ(asked, std::vector<std::string>{"http://h/v.mp4"});
    const auto formats = parse_link_formats(page);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_TRUE(formats[0].has_video && formats[0].has_audio);
    EXPECT_EQ(available_heights(formats), std::vector<uint32_t>{180});

    // DASH: every stream described, only the length missing: the manifest once.
    asked.clear();
    Json dash = {{"title", "clip (2)"},
                 {"extractor_key", "Generic"},
                 {"formats",
                  {{{"format_id", "v"},
                    {"url", "http://h/c.mpd"},
                    {"manifest_url", "http://h/c.mpd"},
                    {"protocol", "http_dash_segments"},
                    {"vcodec", "vp09"},
                    {"acodec", "none"},
                    {"height", 240}},
                   {{"format_id", "a"},
                    {"url", "http://h/c.mpd"},
                    {"manifest_url", "http://h/c.mpd"},
                    {"protocol", "http_dash_segments"},
                    {"vcodec", "none"},
                    {"acodec", "mp4a.40.2"}}}}};
    fill_missing_media_facts(dash, prober);
    EXPECT_EQ(asked, std::vector<std::string>{"http://h/c.mpd"});
    EXPECT_EQ(dash["duration"], 4.0);
    EXPECT_EQ(dash["title"], "clip (2)");  // not an embedded page: the title is as given
    EXPECT_FALSE(dash["formats"][0].contains("filesize"));

    // Everything known, or nothing readable: the description stays as it was.
    asked.clear();
    Json whole = dash;
    fill_missing_media_facts(whole, prober);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(whole, dash);
    Json broken = {{"formats", {{{"url", "http://h/broken"}, {"protocol", "https"}}}}};
    const Json before = broken;
    fill_missing_media_facts(broken, prober);
    EXPECT_EQ(broken, before);
    // A local address is never read: the description comes from a site.
    asked.clear();
    Json local = {{"formats", {{{"url", "file:///etc/passwd"}}}}};
    fill_missing_media_facts(local, prober);
    EXPECT_TRUE(asked.empty());
}

TEST(MediaFacts, APlaylistsSizeComesFromTheBandwidthItStatesOrNowhere) {
    // ffprobe of an HLS playlist: the format's size and rate are the
    // playlist file's 392 bytes over the clip's 10 s.
    auto facts = [](std::string_view variant) {
        std::string tags = variant.empty()
                               ? std::string()
                               : R"(,"tags":{"variant_bitrate":")" + std::string(variant) + "\"}";
        return parse_ffprobe_json(R"({"streams":[
            {"codec_type":"video","codec_name":"h264","width":640,"height":360)" +
                                  tags + R"(},
            {"codec_type":"audio","codec_name":"aac")" +
                                  tags + R"(}],
            "format":{"duration":"10.0","size":"392","bit_rate":"313"}})");
    };
    struct Case {
        std::string variant, protocol;
        double tbr;  // 0: none set
        bool filesize;
        uint64_t shown;  // the size the card shows
    } cases[] = {
        {"", "m3u8_native", 0, false, 0},
        {"900000", "m3u8_native", 900, false, 1'125'000},  // 900 kb/s over 10 s
        {"", "https", 0.313, true, 392},                   // a file's own size stands
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol + " " + c.variant);
        auto m = facts(c.variant);
        ASSERT_TRUE(m);
        Json info = {{"duration", 10},
                     {"formats", Json::array({{{"format_id", "0"},
                                               {"url", "https://example.test/index.m3u8"},
                                               {"protocol", c.protocol}}})}};
        fill_missing_media_facts(
            info, [&](const std::string&, const Json&, const std::atomic<bool>&) { return m; });
        const Json& f = info["formats"][0];
        EXPECT_EQ(f.contains("filesize"), c.filesize);
        if (c.tbr > 0) {
            EXPECT_DOUBLE_EQ(f.value("tbr", 0.0), c.tbr);
        } else {
            EXPECT_FALSE(f.contains("tbr"));
        }
        const auto formats = parse_link_formats(info);
        ASSERT_EQ(formats.size(), 1u);
        EXPECT_EQ(formats[0].size, c.shown);
    }
}

TEST(MediaFacts, AnHlsPlaylistsBytesAreItsSegments) {
    const std::string base = "https://cdn.example.com/v/index.m3u8";
    std::map<std::string, uint64_t> sizes;
    for (int i = 0; i < 10; ++i)
        sizes["https://cdn.example.com/v/s" + std::to_string(i) + ".ts"] = 1000 + 10 * i;
    sizes["https://other.example.com/x.ts"] = 5000;
    std::vector<std::string> asked;
    auto length = [&](const std::string& url) -> std::optional<uint64_t> {
        asked.push_back(url);
        auto it = sizes.find(url);
        return it == sizes.end() ? std::nullopt : std::optional(it->second);
    };
    auto playlist = [](int n, const std::string& extra = {}) {
        std::string t = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
        for (int i = 0; i < n; ++i)
            t += "#EXTINF:2.000,\n" + extra + "s" + std::to_string(i) + ".ts\n";
        return t + "#EXT-X-ENDLIST\n";
    };
    struct Case {
        std::string what, text;
        size_t samples;
        std::optional<uint64_t> bytes;
        size_t asks;
    } cases[] = {
        {"every segment asked", playlist(10), 10, 10450, 10},
        // 4 of 10 (0, 3, 6, 9): 4180 bytes over 8 s, scaled to 20 s.
        {"a sample, scaled", playlist(10), 4, 10450, 4},
        {"byte ranges, none asked",
         "#EXTM3U\n#EXTINF:2,\n#EXT-X-BYTERANGE:700@0\nall.ts\n#EXTINF:2,\n"
         "#EXT-X-BYTERANGE:800@700\nall.ts\n",
         4, 1500, 0},
        {"an address of its own", "#EXTINF:3,\nhttps://other.example.com/x.ts\n", 4, 5000, 1},
        {"a master playlist", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nv/index.m3u8\n", 4,
         std::nullopt, 0},
        {"no segments", "#EXTM3U\n#EXT-X-ENDLIST\n", 4, std::nullopt, 0},
        {"segments without lengths", playlist(3, "gone/"), 4, std::nullopt, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        asked.clear();
        EXPECT_EQ(hls_playlist_bytes(c.text, base, length, c.samples), c.bytes);
        EXPECT_EQ(asked.size(), c.asks);
    }
}

TEST(MediaFacts, ReadsTheLengthADashManifestStates) {
    auto mpd = [](std::string attributes) {
        return "<?xml version=\"1.0\"?>\n<!-- made by ffmpeg -->\n<MPD "
               "xmlns=\"urn:mpeg:dash:schema:mpd:2011\" " +
               attributes + "><Period start=\"PT0S\"/></MPD>";
    };
    struct Case {
        std::string xml;
        std::optional<double> seconds;
    } cases[] = {
        {mpd(R"(type="static" mediaPresentationDuration="PT2.0S")"), 2.0},
        {mpd(R"(mediaPresentationDuration=" PT1H2M3.5S ")"), 3723.5},  // static unless said
        {mpd(R"(type="static" mediaPresentationDuration="P1DT1S")"), 86401.0},
        {mpd(R"(mediaPresentationDuration="PT90M")"), 5400.0},
        {R"(<d:MPD xmlns:d="urn:mpeg:dash:schema:mpd:2011" mediaPresentationDuration="PT7S"/>)",
         7.0},
        // A live manifest, none stated, or a length without a fixed size.
        {mpd(R"(type="dynamic" mediaPresentationDuration="PT2S")"), std::nullopt},
        {mpd(R"(type="static")"), std::nullopt},
        {mpd(R"(mediaPresentationDuration="P1Y")"), std::nullopt},
        {mpd(R"(mediaPresentationDuration="P1M")"), std::nullopt},
        {mpd(R"(mediaPresentationDuration="PT")"), std::nullopt},
        {mpd(R"(mediaPresentationDuration="PT2")"), std::nullopt},
        {mpd(R"(mediaPresentationDuration="-PT2S")"), std::nullopt},
        {mpd(R"(mediaPresentationDuration="2S")"), std::nullopt},
        {mpd(R"(mediaPresentationDuration="PT2STS")"), std::nullopt},
        // Not a manifest at all.
        {R"(<html mediaPresentationDuration="PT2S"></html>)", std::nullopt},
        {"#EXTM3U\n#EXT-X-ENDLIST\n", std::nullopt},
        {"", std::nullopt},
        {"<MPD mediaPresentationDuration=", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(dash_manifest_seconds(c.xml), c.seconds) << c.xml;
}

// The DASH length from the manifest's own statement: no ffprobe, unless the
// manifest could not be read or states none.
TEST(MediaFacts, ADashLengthComesFromTheManifestBeforeFfprobe) {
    MediaFacts file;
    file.duration = 4;
    std::vector<std::string> probed, read;
    auto prober = [&](const std::string& url, const Json&,
                      const std::atomic<bool>&) -> std::optional<MediaFacts> {
        probed.push_back(url);
        return file;
    };
    std::optional<std::string> manifest;
    Json sent_headers;
    auto reader = [&](const std::string& url, const Json& headers) {
        read.push_back(url);
        sent_headers = headers;
        return manifest;
    };
    const Json dash = {{"formats",
                        {{{"format_id", "v"},
                          {"url", "http://h/c.mpd"},
                          {"manifest_url", "http://h/c.mpd"},
                          {"protocol", "http_dash_segments"},
                          {"http_headers", {{"Cookie", "a=1"}}},
                          {"vcodec", "vp09"},
                          {"acodec", "none"},
                          {"height", 240}}}}};
    struct Case {
        std::optional<std::string> manifest;
        double duration;
        bool probed;
    } cases[] = {
        {R"(<MPD type="static" mediaPresentationDuration="PT4.5S"/>)", 4.5, false},
        {R"(<MPD type="static"/>)", 4.0, true},
        {R"(<MPD type="dynamic" mediaPresentationDuration="PT4.5S"/>)", 4.0, true},
        {std::nullopt, 4.0, true},
    };
    for (const auto& c : cases) {
        probed.clear();
        read.clear();
        manifest = c.manifest;
        Json info = dash;
        fill_missing_media_facts(info, prober, reader);
        const std::string what = c.manifest.value_or("(unread)");
        EXPECT_EQ(info["duration"], c.duration) << what;
        EXPECT_EQ(read, std::vector<std::string>{"http://h/c.mpd"}) << what;
        EXPECT_EQ(sent_headers, Json({{"Cookie", "a=1"}})) << what;
        EXPECT_EQ(probed.size(), c.probed ? 1u : 0u) << what;
    }
    // An HLS playlist is no DASH manifest: ffprobe alone reads its length.
    read.clear();
    probed.clear();
    manifest = R"(<MPD mediaPresentationDuration="PT4.5S"/>)";
    Json hls = {{"formats",
                 {{{"url", "http://h/v.m3u8"},
                   {"manifest_url", "http://h/master.m3u8"},
                   {"protocol", "m3u8_native"},
                   {"vcodec", "avc1"},
                   {"acodec", "mp4a.40.2"},
                   {"height", 360}}}}};
    fill_missing_media_facts(hls, prober, reader);
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(probed, std::vector<std::string>{"http://h/master.m3u8"});
    EXPECT_EQ(hls["duration"], 4.0);
}

// The manifest as the downloader's client reads it from a host: the body
// of a 2xx answer whole, nothing of a refusal or of a local address.
TEST(MediaFacts, ReadsAManifestOverHttpOnly) {
    LinkHome home;
    const std::string body = R"(<MPD type="static" mediaPresentationDuration="PT3S"/>)";
    home.host.put_text("/m.mpd", body);
    home.host.put_text("/gone.mpd", body, 404);
    auto text = read_manifest_text(home.host.base() + "/m.mpd",
                                   Json({{"X-Test", "1"}, {"Range", "bytes=5-"}}), 60s);
    EXPECT_EQ(text, body);
    const auto asked = home.host.requests_for("/m.mpd");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].range.empty());  // the whole manifest, whatever the site's headers say
    EXPECT_NE(std::find(asked[0].headers.begin(), asked[0].headers.end(),
                        std::pair<std::string, std::string>{"X-Test", "1"}),
              asked[0].headers.end());
    EXPECT_FALSE(read_manifest_text(home.host.base() + "/gone.mpd", Json(), 60s));
    const fs::path local = home.tmp / "local.mpd";
    write_file_direct(local, "<MPD mediaPresentationDuration=\"PT3S\"/>");
    EXPECT_FALSE(read_manifest_text("file://" + local.string(), Json(), 60s));
}

// A plain MP4 and WebM, a page that embeds the MP4 and an HLS playlist, on
// the fake host; the real yt-dlp reads them.
struct PlainMedia : ::testing::Test {
    LinkHome home;
    fs::path fx;
    void SetUp() override {
        fx = home.tmp / "fx";
        fs::create_directories(fx);
        const std::string cmd =
            "cd '" + fx.string() +
            "' && ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi"
            " -i testsrc=size=320x180:rate=25:duration=4 -f lavfi -i sine=duration=4"
            " -c:v libx264 -preset ultrafast -c:a aac -movflags +faststart v.mp4"
            " && ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi"
            " -i testsrc=size=320x180:rate=25:duration=4 -f lavfi -i sine=duration=4"
            " -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus v.webm"
            " && ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi"
            " -i testsrc=size=320x180:rate=25:duration=10 -f lavfi -i sine=duration=10"
            " -c:v libx264 -preset ultrafast -g 25 -c:a aac -f hls -hls_time 1"
            " -hls_playlist_type vod -hls_segment_filename 'seg%03d.ts' hls.m3u8";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        write_file_direct(fx / "page.html",
                          "<!doctype html><html><head><title>Съёмка с дрона</title></head>"
                          "<body><video src=\"v.mp4\" controls></video></body></html>\n");
        test::serve_folder(home.host, fx);
        home.place_tools("/usr/bin/yt-dlp");
    }
    LinkProbe probe(const std::string& path) {
        auto p = linkdl_probe(home.host.base() + path);
        EXPECT_TRUE(p) << path << ": " << (p ? "" : p.error());
        return p ? *p : LinkProbe{};
    }
};

TEST_F(PlainMedia, APlainFileOffersItsOwnQualityAndDownloads) {
    struct Case {
        std::string path;
        bool recode;
    } cases[] = {{"/v.mp4", false}, {"/v.webm", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const LinkProbe p = probe(c.path);
        ASSERT_EQ(p.qualities.size(), 1u);
        EXPECT_EQ(p.qualities[0].h, 180u);
        EXPECT_EQ(p.qualities[0].label, "180p");
        EXPECT_EQ(p.qualities[0].recode, c.recode);
        EXPECT_GT(p.qualities[0].size, 0u);
        EXPECT_NEAR(p.duration, 4, 0.05);
        auto item = enqueue_link_download(p.key, opts_of());
        ASSERT_TRUE(item);
        const LdItem done = wait_final(item->id);
        ASSERT_EQ(done.state, "done") << done.err << " " << done.why;
        EXPECT_EQ(fs::path(done.path).extension(), ".mp4");
        EXPECT_EQ(streams_of(done.path).substr(0, 5), "h264\n");
        EXPECT_NEAR(seconds_of(streams_of(done.path)), 4, 0.2);
        // The H.264 file is the site's own bytes; the VP9 one went through the engine.
        if (!c.recode) {
            EXPECT_EQ(read_file(done.path), read_file(fx / "v.mp4"));
        }
    }
}

TEST_F(PlainMedia, APageEmbeddingAVideoIsNamedByItsTitleAndHost) {
    const LinkProbe p = probe("/page.html");
    EXPECT_EQ(p.title, "Съёмка с дрона");
    EXPECT_EQ(p.site, "127.0.0.1");
    ASSERT_EQ(p.qualities.size(), 1u);
    EXPECT_EQ(p.qualities[0].h, 180u);
    auto item = enqueue_link_download(p.key, opts_of());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->site, "127.0.0.1");
    const LdItem done = wait_final(item->id);
    ASSERT_EQ(done.state, "done") << done.err << " " << done.why;
    EXPECT_EQ(fs::path(done.path).filename(), "Съёмка с дрона.mp4");
    EXPECT_EQ(read_file(done.path), read_file(fx / "v.mp4"));
}

TEST_F(PlainMedia, AnHlsLinkHasItsLengthAndAMissingFragmentIsAnError) {
    const LinkProbe p = probe("/hls.m3u8");
    EXPECT_NEAR(p.duration, 10, 0.1);
    ASSERT_EQ(p.qualities.size(), 1u);
    // The playlist states no bandwidth: the size is its segments', never the
    // playlist file's own few hundred bytes.
    uint64_t segments = 0;
    for (const auto& e : fs::directory_iterator(fx))
        if (e.path().extension() == ".ts") segments += fs::file_size(e.path());
    EXPECT_NEAR(double(p.qualities[0].size), double(segments), 0.15 * double(segments));
    if (p.audio) {
        EXPECT_NEAR(double(p.audio->size), double(segments), 0.15 * double(segments));
        EXPECT_EQ(p.audio->abr, 0);
    }
    // A start-only cut needs the length: it ends at the end.
    auto cut = enqueue_link_download(p.key, opts_of(0, false, 6.0));
    ASSERT_TRUE(cut) << cut.error();
    const LdItem c = wait_final(cut->id);
    ASSERT_EQ(c.state, "done") << c.err << " " << c.why;
    EXPECT_NEAR(seconds_of(streams_of(c.path)), 4, 0.3);

    // One segment gone from the host: no file that lacks it is called done.
    home.host.put_text("/seg004.ts", "", 404);
    auto whole = enqueue_link_download(p.key, opts_of());
    ASSERT_TRUE(whole);
    const LdItem w = wait_final(whole->id);
    EXPECT_EQ(w.state, "error");
    EXPECT_EQ(w.err, "incomplete");
    EXPECT_EQ(w.err_text, link_error_message("incomplete"));
    EXPECT_TRUE(w.path.empty());
    EXPECT_FALSE(fs::exists(fs::path(link_download_dir()) / "hls.mp4"));
}

// A VP9 picture fetched as DASH fragments: its file has no length of its
// own, so only the probe's length gives the recode a real percentage, and
// only ffmpeg's progress keeps it from being taken for silent. The engine's
// ffmpeg reads its inputs at their own pace (-re), so the recode lasts as
// long as the clip, far past the shortened limit, without using the CPU.
TEST(LongRecode, ShowsItsPercentageAndOutlivesTheSilenceLimit) {
    LinkHome home;
    const fs::path fx = home.tmp / "fx";
    ASSERT_TRUE(test::make_dash_fixture(fx, home.host.base(), 30));
    test::serve_folder(home.host, fx);
    const fs::path bin = home.tmp / "bin";
    fs::create_directories(bin);
    write_file_direct(bin / "ffmpeg",
                      "#!/bin/bash\nargs=()\nfor a in \"$@\"; do [[ $a == -i ]] && args+=(-re); "
                      "args+=(\"$a\"); done\nexec /usr/bin/ffmpeg \"${args[@]}\"\n");
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    home.env.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    home.place_tools("/usr/bin/yt-dlp");
    auto p = linkdl_probe(home.host.base() + "/clip.mpd");
    ASSERT_TRUE(p) << p.error();
    EXPECT_NEAR(p->duration, 30, 0.1);  // from the manifest: yt-dlp gives none
    // Three times shorter than the recode, and still far longer than the
    // engine's start on a busy machine (it runs at a low priority).
    set_engine_limits({90s, 10s});
    auto item = enqueue_link_download(p->key, opts_of(240));
    ASSERT_TRUE(item);
    const LdItem done = wait_final(item->id);
    ASSERT_EQ(done.state, "done") << done.err << " " << done.why;
    EXPECT_EQ(streams_of(done.path).substr(0, 9), "h264\naac\n");
    EXPECT_NEAR(seconds_of(streams_of(done.path)), 30, 0.2);
    std::vector<double> shown;
    for (const auto& e : home.events("linkdl-item"))
        if (e.payload["id"] == done.id && e.payload["state"] == "mux")
            shown.push_back(e.payload["pct"].get<double>());
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    // Every few hundred milliseconds of a 30 s recode: many real fractions.
    const auto between =
        std::count_if(shown.begin(), shown.end(), [](double x) { return x > 0.0 && x < 1.0; });
    EXPECT_GE(between, 5) << "events in the recode: " << shown.size();
}

}  // namespace
}  // namespace cv::linkdl
