// The probe: the real Debian yt-dlp against DASH fixtures on the fake host,
// the fake yt-dlp for every outcome of an attempt, the probe cache, the
// browser fallback and its memory.
#include "linkdl/probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include "core/files.h"
#include "core/json_member.h"
#include "core/text.h"
#include "linkdl/child.h"
#include "linkdl/cookies.h"
#include "linkdl/http.h"
#include "linkdl/media_facts.h"
#include "linkdl/state.h"
#include "linkdl/test_support.h"
#include "linkdl/tools.h"
#include "linkdl/url.h"

namespace cv::linkdl {
namespace {

namespace fs = std::filesystem;
using test::LinkHome;

std::vector<std::string> lines_of(const fs::path& file) {
    auto lines = split(read_file(file).value_or(""), '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(LinkProbe, RealYtdlpReadsADashManifestAndItsPage) {
    LinkHome home;
    const fs::path fx = home.tmp / "fx";
    ASSERT_TRUE(test::make_dash_fixture(fx, home.host.base()));
    test::serve_folder(home.host, fx);
    home.place_tools("/usr/bin/yt-dlp");

    const std::string url = home.host.base() + "/clip.mpd";
    auto p = linkdl_probe(url);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->key, link_key(url));
    EXPECT_EQ(p->url, url);
    EXPECT_EQ(p->site, "127.0.0.1");
    ASSERT_EQ(p->qualities.size(), 3u);
    struct Row {
        uint32_t h;
        std::string label;
        bool recode;
    } rows[] = {{360, "360p", false}, {240, "240p", true}, {180, "180p", false}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(p->qualities[i].h, rows[i].h);
        EXPECT_EQ(p->qualities[i].label, rows[i].label);
        EXPECT_EQ(p->qualities[i].fps, 25);
        EXPECT_EQ(p->qualities[i].recode, rows[i].recode) << rows[i].h;
    }
    ASSERT_TRUE(p->audio);
    EXPECT_EQ(p->audio->codec, "AAC");
    EXPECT_EQ(p->audio->abr, 64);
    EXPECT_FALSE(p->has_storyboard);
    // The length the manifest states, read without opening a stream of it.
    EXPECT_EQ(p->duration, 2);
    EXPECT_TRUE(home.host.requests_for("/init-stream0.m4s").empty());
    const fs::path cache = link_cache_file(p->key);
    ASSERT_TRUE(fs::exists(cache));
    EXPECT_EQ(mode_of(cache), 0600u);
    auto cached = read_probe_cache(p->key);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached_probe_link(*cached), url);

    // A repeat within 5 hours starts no tool: the host hears nothing more.
    const size_t asked = home.host.requests_for("/clip.mpd").size();
    auto again = linkdl_probe(url);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(json::encode(*again), json::encode(*p));
    EXPECT_EQ(home.host.requests_for("/clip.mpd").size(), asked);

    // The page gives the length (and so sizes) and a thumbnail.
    auto page = linkdl_probe(home.host.base() + "/page.html");
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->title, "Test clip");
    EXPECT_EQ(page->duration, 2);
    ASSERT_EQ(page->qualities.size(), 3u);
    // The 360-line picture plus the sound, as yt-dlp estimates them for 2 s.
    auto page_info = read_probe_cache(page->key);
    ASSERT_TRUE(page_info);
    uint64_t expected = 0;
    for (const auto& f : (*page_info)["formats"])
        if (f["format_id"] == "0" || f["acodec"] == "mp4a.40.2")
            expected += f["filesize_approx"].get<uint64_t>();
    EXPECT_GT(expected, 16'000u);
    EXPECT_EQ(page->qualities[0].size, expected);
    ASSERT_FALSE(page->thumb.empty());
    EXPECT_EQ(fs::path(page->thumb), linkdl_dir() / "thumbs" / (page->key + ".jpg"));
    EXPECT_EQ(read_file(page->thumb).value_or(""), read_file(fx / "thumb.jpg").value_or("x"));
}

TEST(LinkProbe, RealYtdlpReadsAnHlsMasterPlaylist) {
    LinkHome home;
    const fs::path fx = home.tmp / "hls";
    fs::create_directories(fx);
    const std::string cmd =
        "cd '" + fx.string() +
        "' && ffmpeg -nostdin -hide_banner -loglevel error -y"
        " -f lavfi -i testsrc=size=640x360:rate=25:duration=2 -f lavfi -i sine=duration=2"
        " -filter_complex '[0:v]split=2[a][b];[b]scale=320:180[b2]'"
        " -map '[a]' -map '[b2]' -map 1:a -map 1:a -c:v libx264 -preset ultrafast"
        " -c:a aac -b:a 64k -f hls -hls_time 1 -hls_playlist_type vod"
        " -master_pl_name master.m3u8 -var_stream_map 'v:0,a:0 v:1,a:1' 'stream_%v.m3u8'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    test::serve_folder(home.host, fx);
    home.place_tools("/usr/bin/yt-dlp");
    auto p = linkdl_probe(home.host.base() + "/master.m3u8");
    ASSERT_TRUE(p) << p.error();
    ASSERT_EQ(p->qualities.size(), 2u);
    EXPECT_EQ(p->qualities[0].label, "360p");
    EXPECT_EQ(p->qualities[1].label, "180p");
    EXPECT_FALSE(p->qualities[0].recode);
    // Picture and sound come together: the smallest such stream is the sound row.
    ASSERT_TRUE(p->audio);
    EXPECT_EQ(p->audio->codec, "AAC");
}

class FakeProbe : public ::testing::Test {
  protected:
    LinkHome home;
    fs::path log = home.tmp / "runs.log";
    void SetUp() override {
        home.env.set("CV_FAKE_YTDLP_MODE", "probe");
        home.env.set("CV_FAKE_YTDLP_LOG", log.string());
        home.place_tools();
    }
    void describe(const Json& info) {
        const fs::path file = home.tmp / "info.json";
        write_file_direct(file, info.dump(2));
        home.env.set("CV_FAKE_YTDLP_JSON", file.string());
    }
    static Json video_info(Json extra = Json::object()) {
        Json info = {{"title", "T"},
                     {"duration", 60},
                     {"extractor_key", "Youtube"},
                     {"webpage_url", ""},
                     {"formats",
                      {{{"format_id", "137"},
                        {"url", "https://cdn/v"},
                        {"vcodec", "avc1.640028"},
                        {"acodec", "none"},
                        {"height", 1080},
                        {"width", 1920},
                        {"fps", 30},
                        {"filesize", 5000}},
                       {{"format_id", "140"},
                        {"url", "https://cdn/a"},
                        {"vcodec", "none"},
                        {"acodec", "mp4a.40.2"},
                        {"abr", 0},
                        {"tbr", 129.5},
                        {"filesize", 700}}}}};
        for (auto it = extra.begin(); it != extra.end(); ++it) info[it.key()] = *it;
        return info;
    }
};

TEST_F(FakeProbe, AnswersEachOutcomeOfAnAttempt) {
    const Json storyboard = {{"format_id", "sb0"},
                             {"format_note", "storyboard"},
                             {"url", "https://i/sb"},
                             {"fragments", {{{"url", "https://i/0"}}}}};
    Json drm_only = video_info();
    for (auto& f : drm_only["formats"]) f["has_drm"] = true;
    struct Case {
        Json info;
        std::string err;  // the error kind; empty for a success
        std::string text;
    } cases[] = {
        {video_info({{"_type", "playlist"}}), "playlist", ""},
        {video_info({{"is_live", true}}), "live", ""},
        {video_info({{"live_status", "is_upcoming"}}), "live", "is_upcoming"},
        {video_info({{"live_status", "was_live"}, {"is_live", false}}), "", ""},
        {drm_only, "drm", "нет форматов"},
        {Json{{"formats", {storyboard}}}, "unavailable", "нет форматов"},
    };
    int n = 0;
    for (const auto& c : cases) {
        describe(c.info);
        auto p = probe_link("https://www.youtube.com/watch?v=" + std::to_string(n++));
        if (c.err.empty()) {
            EXPECT_TRUE(p) << c.info.dump();
            continue;
        }
        ASSERT_FALSE(p) << c.info.dump();
        EXPECT_EQ(p.error().kind, c.err) << c.info.dump();
        EXPECT_EQ(p.error().text, c.text) << c.info.dump();
    }

    // Output that is not JSON is classified like a failed run.
    write_file_direct(home.tmp / "info.json", "not json at all");
    home.env.set("CV_FAKE_YTDLP_JSON", (home.tmp / "info.json").string());
    auto not_json = probe_link("https://example.com/notjson");
    ASSERT_FALSE(not_json);
    EXPECT_EQ(not_json.error().kind, "unknown");

    home.env.set("CV_FAKE_YTDLP_ERR", "WARNING: x\nERROR: [vk] 1: This video is private\nplain");
    auto priv = probe_link("https://vk.com/video1");
    ASSERT_FALSE(priv);
    EXPECT_EQ(priv.error().kind, "private");
    EXPECT_EQ(priv.error().text, "ERROR: [vk] 1: This video is private");

    EXPECT_EQ(probe_link("not a link").error().kind, "bad_url");
}

TEST_F(FakeProbe, BuildsTheReplyFromTheDescription) {
    Json info = video_info({{"channel", ""}, {"uploader", "Up"}, {"thumbnail", "//no/scheme.jpg"}});
    info["formats"].push_back({{"format_id", "sb1"},
                               {"ext", "mhtml"},
                               {"url", "https://i/sb"},
                               {"fragments", {{{"url", "https://i/0"}}}}});
    describe(info);
    auto p = linkdl_probe("youtube.com/watch?v=abc");
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->url, "https://youtube.com/watch?v=abc");
    EXPECT_EQ(p->site, "YouTube");
    EXPECT_EQ(p->channel, "Up");
    EXPECT_EQ(p->webpage_url, p->url);
    EXPECT_EQ(p->thumb, "");
    EXPECT_TRUE(p->has_storyboard);
    EXPECT_NE(json::encode(*p).find(R"("qualities":[{"h":1080,"label":"1080p","fps":30)"),
              std::string::npos);
    EXPECT_NE(json::encode(*p).find(R"("audio":{"abr":129.5,"size":700,"codec":"AAC"})"),
              std::string::npos);

    // Only sound: no qualities, an audio row.
    Json sound = video_info();
    sound["formats"].erase(0);
    describe(sound);
    auto s = probe_link("https://example.com/sound");
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->qualities.empty());
    ASSERT_TRUE(s->audio);

    // Failures of the refusal words are sent through the error reply.
    home.env.set("CV_FAKE_YTDLP_ERR", "ERROR: HTTP Error 404: Not Found");
    auto missing = linkdl_probe("https://example.com/missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().substr(0, 21), R"({"err":"unavailable",)");
}

// A thumbnail address that answers a web page (a 200 with a sign-in or
// error page) gives no thumbnail rather than a page saved as a picture.
TEST_F(FakeProbe, APageInPlaceOfTheThumbnailIsNoThumbnail) {
    home.host.put_text("/t.jpg",
                       "<!doctype html><html><body>" + std::string(300, 'x') + "</body></html>");
    describe(video_info({{"thumbnail", home.host.base() + "/t.jpg"}}));
    auto p = linkdl_probe("https://example.com/watch?v=page");
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->thumb, "");
    EXPECT_FALSE(fs::exists(linkdl_dir() / "thumbs" / (p->key + ".jpg")));
    EXPECT_EQ(home.host.requests_for("/t.jpg").size(), 1u);
}

// A link that is itself a media file: its facts are read while yt-dlp
// describes it, and taken only for that very address.
TEST_F(FakeProbe, ReadsAMediaFileLinkWhileYtdlpDescribesIt) {
    const fs::path awaited = home.tmp / "await.log";
    home.env.set("CV_FAKE_YTDLP_AWAIT_LOG", awaited.string());
    MediaFacts clip;
    clip.duration = 8;
    clip.size = 4000;
    clip.streams = {{"video", "h264", 640, 360, 25, 8}, {"audio", "aac", 0, 0, 0, 8}};
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> asked;  // the address, its user agent
    std::string unreadable;                                  // answers nothing the first time
    fs::path called;                                         // made at each read
    set_media_prober_for_tests([&](const std::string& url, const Json& headers,
                                   const std::atomic<bool>&) -> std::optional<MediaFacts> {
        std::lock_guard lock(mu);
        asked.emplace_back(url, json::text_of(headers, "User-Agent"));
        write_file_direct(called, "");
        if (url == unreadable) {
            unreadable.clear();
            return std::nullopt;
        }
        return clip;
    });
    const std::string base = home.host.base();
    const std::string browser(kBrowserUserAgent);
    struct Case {
        std::string link, format_url;
        bool early;             // read before yt-dlp answered
        bool first_read_fails;  // the early read gets nothing
        std::vector<std::pair<std::string, std::string>> asked;
    } cases[] = {
        {base + "/clips/a.mp4",
         base + "/clips/a.mp4",
         true,
         false,
         {{base + "/clips/a.mp4", browser}}},
        {base + "/clips/b.webm",
         base + "/clips/b.webm",
         true,
         true,
         {{base + "/clips/b.webm", browser}, {base + "/clips/b.webm", "site-agent"}}},
        {base + "/clips/c.m4a",
         base + "/media/c.m4a",
         true,
         false,
         {{base + "/clips/c.m4a", browser}, {base + "/media/c.m4a", "site-agent"}}},
        {base + "/watch?v=d",
         base + "/media/d.mp4",
         false,
         false,
         {{base + "/media/d.mp4", "site-agent"}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        {
            std::lock_guard lock(mu);
            asked.clear();
            called = home.tmp / ("called-" + std::to_string(n++));
            unreadable = c.first_read_fails ? c.link : "";
        }
        std::error_code ec;
        fs::remove(awaited, ec);
        if (c.early)
            home.env.set("CV_FAKE_YTDLP_AWAIT", called.string());
        else
            home.env.set("CV_FAKE_YTDLP_AWAIT", std::nullopt);
        describe({{"title", "T"},
                  {"extractor_key", "Generic"},
                  {"direct", true},
                  {"webpage_url", c.link},
                  {"formats",
                   {{{"format_id", "0"},
                     {"url", c.format_url},
                     {"ext", url_path_extension(c.format_url)},
                     {"protocol", "http"},
                     {"http_headers", {{"User-Agent", "site-agent"}}}}}}});
        auto p = probe_link(c.link);
        ASSERT_TRUE(p) << p.error().kind << " " << p.error().text;
        EXPECT_EQ(p->duration, 8);
        ASSERT_FALSE(p->qualities.empty());
        EXPECT_EQ(p->qualities[0].h, 360u);
        if (c.early) {
            EXPECT_EQ(read_file(awaited).value_or(""), "seen\n");
        }
        std::lock_guard lock(mu);
        EXPECT_EQ(asked, c.asked);
    }
}

// The early read went out without a browser's cookies and with a browser's
// headers only: where the description needed cookies, or its format asks
// for more than a browser sends, the format is read with its own headers.
TEST_F(FakeProbe, TheEarlyReadStandsOnlyForTheRequestItMade) {
    fs::create_directories(home.tmp / "home" / ".mozilla" / "firefox");
    MediaFacts early, own;
    early.duration = 5;
    early.streams = {{"video", "h264", 256, 144, 25, 5}};
    own.duration = 8;
    own.streams = {{"video", "h264", 640, 360, 25, 8}};
    std::mutex mu;
    std::vector<std::string> agents;  // the user agent of each read
    set_media_prober_for_tests([&](const std::string&, const Json& headers,
                                   const std::atomic<bool>&) -> std::optional<MediaFacts> {
        const std::string agent = json::text_of(headers, "User-Agent");
        std::lock_guard lock(mu);
        agents.push_back(agent);
        return agent == kBrowserUserAgent ? early : own;
    });
    const std::string base = home.host.base();
    struct Case {
        const char* what;
        std::optional<std::string> cookies_ok;
        Json headers;
    } cases[] = {
        {"a referer", std::nullopt, {{"User-Agent", "site-agent"}, {"Referer", base + "/watch"}}},
        {"a cookie", std::nullopt, {{"User-Agent", "site-agent"}, {"Cookie", "s=1"}}},
        // Last: the site's browser is remembered from here on.
        {"signed in through a browser", "firefox", {{"User-Agent", "site-agent"}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(mu);
            agents.clear();
        }
        home.env.set("CV_FAKE_YTDLP_COOKIES_OK", c.cookies_ok);
        const std::string link = base + "/clips/v" + std::to_string(n++) + ".mp4";
        describe({{"title", "T"},
                  {"extractor_key", "Generic"},
                  {"webpage_url", link},
                  {"formats",
                   {{{"format_id", "0"},
                     {"url", link},
                     {"ext", "mp4"},
                     {"protocol", "http"},
                     {"http_headers", c.headers}}}}});
        auto p = probe_link(link);
        ASSERT_TRUE(p) << p.error().kind << " " << p.error().text;
        EXPECT_EQ(p->duration, 8);
        ASSERT_FALSE(p->qualities.empty());
        EXPECT_EQ(p->qualities[0].h, 360u);
        std::lock_guard lock(mu);
        EXPECT_EQ(agents.back(), "site-agent");
    }
}

// yt-dlp failing first ends the early read at once: the failure is told
// without waiting for an address that trickles in (here a byte a second,
// no time-out of ffprobe's own would end it for half an hour).
TEST_F(FakeProbe, AFailedDescriptionEndsTheEarlyRead) {
    cv::testing::FakeFile trickle = test::served(std::string(4096, '\0'));
    trickle.no_length = true;
    trickle.throttle_chunk = 1;
    trickle.throttle_pause_ms = 1000;
    home.host.put("/clips/slow.mp4", trickle);
    const fs::path called = home.tmp / "called";
    std::atomic<int> reads{0};
    set_media_prober_for_tests(
        [&](const std::string& url, const Json& headers, const std::atomic<bool>& stop) {
            ++reads;
            write_file_direct(called, "");
            return ffprobe_media(url, headers, std::chrono::hours(1), &stop);
        });
    home.env.set("CV_FAKE_YTDLP_AWAIT", called.string());
    home.env.set("CV_FAKE_YTDLP_ERR", "ERROR: [generic] Unsupported URL: " + home.host.base());
    auto p = probe_link(home.host.base() + "/clips/slow.mp4");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind, "unsupported");
    EXPECT_EQ(reads.load(), 1);
}

TEST_F(FakeProbe, StopsASilentRunAfterTheLimit) {
    home.env.set("CV_FAKE_YTDLP_MODE", "silent");
    set_child_timings({std::chrono::milliseconds(50), std::chrono::milliseconds(3000),
                       std::chrono::milliseconds(10000)});
    set_probe_limits({std::chrono::milliseconds(300), std::chrono::seconds(18'000),
                      std::chrono::milliseconds(15'000)});
    auto p = probe_attempt("https://example.com/slow", std::nullopt, std::nullopt);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind, "network");
    EXPECT_EQ(p.error().text, "разбор не ответил за 2 мин");
}

TEST_F(FakeProbe, ReusesTheCacheOnlyWhileFresh) {
    describe(video_info());
    const std::string link = "https://example.com/cached";
    ASSERT_TRUE(probe_link(link));
    const fs::path cache = link_cache_file(link_key(link));
    ASSERT_TRUE(fs::exists(cache));
    auto runs = [&] { return lines_of(log).size(); };
    const size_t first = runs();
    struct Age {
        std::chrono::seconds age;
        bool runs_again;
    } ages[] = {{std::chrono::seconds(4 * 3600 + 59 * 60), false},
                {std::chrono::seconds(5 * 3600), true},
                {std::chrono::seconds(-600), true}};
    size_t expected = first;
    for (const auto& a : ages) {
        fs::last_write_time(cache, fs::file_time_type::clock::now() - a.age);
        ASSERT_TRUE(probe_link(link));
        expected += a.runs_again ? 1 : 0;
        EXPECT_EQ(runs(), expected) << a.age.count();
    }
    write_file_direct(cache, "{broken");
    ASSERT_TRUE(probe_link(link));
    EXPECT_EQ(runs(), expected + 1);
    EXPECT_TRUE(read_probe_cache(link_key(link)));
}

TEST_F(FakeProbe, TriesInstalledBrowsersAndRemembersTheOneThatWorked) {
    describe(video_info());
    fs::create_directories(home.tmp / "home" / ".mozilla" / "firefox");
    test::write_plain_cookie_store(home.tmp / "xdg" / "google-chrome" / "Default" / "Cookies",
                                   {{".youtube.com", "cv_browser", "chrome"}});
    home.env.set("CV_FAKE_YTDLP_COOKIES_OK", "chrome");

    auto p = probe_link("https://www.youtube.com/watch?v=bot");
    ASSERT_TRUE(p) << p.error().kind;
    EXPECT_EQ(lines_of(log), (std::vector<std::string>{"-", "firefox", "chrome"}));
    EXPECT_EQ(read_file(linkdl_dir() / "cookies_from.json").value_or(""),
              R"({"youtube.com":"chrome"})");

    // Another video of the same site asks Chrome first.
    write_file_direct(log, "");
    ASSERT_TRUE(probe_link("https://m.youtube.com/watch?v=next"));
    EXPECT_EQ(lines_of(log), std::vector<std::string>{"chrome"});

    // Chrome refused again: the others are tried, not Chrome twice; none works.
    home.env.set("CV_FAKE_YTDLP_COOKIES_OK", "opera");
    write_file_direct(log, "");
    auto refused = probe_link("https://youtube.com/watch?v=again");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, "bot");
    EXPECT_EQ(refused.error().text, "ERROR: [youtube] abc: Sign in to confirm you're not a bot");
    EXPECT_EQ(lines_of(log), (std::vector<std::string>{"chrome", "firefox"}));
    EXPECT_EQ(remembered_cookie_browser("https://youtube.com/"), "chrome");

    // A failure that is not a refusal tries no browser.
    home.env.set("CV_FAKE_YTDLP_COOKIES_OK", std::nullopt);
    home.env.set("CV_FAKE_YTDLP_ERR", "ERROR: Unable to download webpage: timed out");
    write_file_direct(log, "");
    auto net = probe_link("https://vk.com/video2");
    ASSERT_FALSE(net);
    EXPECT_EQ(net.error().kind, "network");
    EXPECT_EQ(lines_of(log), std::vector<std::string>{"-"});
}

TEST_F(FakeProbe, ChromiumAndFlatpakAndSnapProfilesAreTriedByTheirFolders) {
    describe(video_info());
    const fs::path h = home.tmp / "home";
    const fs::path flatpak = h / ".var/app/org.chromium.Chromium/config/chromium";
    const fs::path snap = h / "snap/firefox/common/.mozilla/firefox";
    fs::create_directories(snap);
    const std::vector<std::string> tried = {"firefox:" + snap.string(), "chromium",
                                            "chromium:" + flatpak.string()};
    // Each Chromium store names its browser in a cookie of the site, which
    // the fake yt-dlp reads from the file it is lent.
    test::write_plain_cookie_store(home.tmp / "xdg" / "chromium" / "Default" / "Cookies",
                                   {{".youtube.com", "cv_browser", tried[1]}});
    test::write_plain_cookie_store(flatpak / "Default" / "Cookies",
                                   {{".youtube.com", "cv_browser", tried[2]}});
    std::vector<std::string> names;
    for (const auto& b : installed_cookie_browsers()) names.push_back(b.name);
    EXPECT_EQ(names, tried);

    // The Flatpak's cookies let the site in: it is remembered as yt-dlp names it.
    home.env.set("CV_FAKE_YTDLP_COOKIES_OK", tried[2]);
    ASSERT_TRUE(probe_link("https://www.youtube.com/watch?v=bot"));
    std::vector<std::string> runs = {"-"};
    runs.insert(runs.end(), tried.begin(), tried.end());
    EXPECT_EQ(lines_of(log), runs);
    EXPECT_EQ(remembered_cookie_browser("https://youtube.com/"), tried[2]);
}

TEST_F(FakeProbe, ADamagedCookieFileCountsAsEmpty) {
    for (std::string bad : {R"(["youtube.com"])", R"({"youtube.com":"chrome","vk.com":5})",
                            R"({"youtube.com":"chrome"} x)"}) {
        reset_cookie_memory_for_tests();
        fs::create_directories(linkdl_dir());
        write_file_direct(linkdl_dir() / "cookies_from.json", bad);
        EXPECT_EQ(remembered_cookie_browser("https://youtube.com/x"), std::nullopt) << bad;
    }
    reset_cookie_memory_for_tests();
    write_file_direct(linkdl_dir() / "cookies_from.json", " {\"youtube.com\":\"firefox\"}\r\n");
    EXPECT_EQ(remembered_cookie_browser("https://www.youtube.com/x"), "firefox");
    EXPECT_EQ(remembered_cookie_browser("not a link"), std::nullopt);
}

TEST_F(FakeProbe, AnUnknownFailureRunsAgainAfterAnUpdate) {
    // The installed build fails with words nobody knows; the newer one works.
    home.env.set("CV_FAKE_YTDLP_ERR", "ERROR: something odd");
    describe(video_info());
    const fs::path newer = home.tmp / "newer-yt-dlp";
    write_file_direct(newer, "#!/bin/sh\ncat \"$CV_FAKE_YTDLP_JSON\"\n");
    fs::permissions(newer, fs::perms::owner_all, fs::perm_options::add);
    home.publish_ytdlp(newer.string());
    auto p = probe_attempt("https://example.com/odd", std::nullopt, std::nullopt);
    ASSERT_TRUE(p) << p.error().kind;
    // No newer build the second time: the failure stands.
    const fs::path older = home.tmp / "older-yt-dlp";
    write_file_direct(older, "#!/bin/sh\necho 'ERROR: odd again' >&2\nexit 1\n");
    fs::permissions(older, fs::perms::owner_all, fs::perm_options::add);
    home.place_tools(older.string());
    auto q = probe_attempt("https://example.com/odd2", std::nullopt, std::nullopt);
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().kind, "unknown");
}

}  // namespace
}  // namespace cv::linkdl
