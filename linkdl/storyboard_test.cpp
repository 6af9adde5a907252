// Storyboards: the choice among a probe's formats, the sheet workers against
// the fake host (sheets made with ffmpeg's tile filter), timing, failures,
// and the command's key check and "gone" recovery.
#include "linkdl/storyboard.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "linkdl/probe.h"
#include "linkdl/state.h"
#include "linkdl/test_support.h"
#include "linkdl/tools.h"
#include "linkdl/url.h"

namespace cv::linkdl {
namespace {

namespace fs = std::filesystem;
using test::LinkHome;

Json board(size_t sheets, std::optional<int> width, std::string id = "sb") {
    Json f = {{"format_id", id}, {"format_note", "storyboard"}, {"ext", "mhtml"}};
    if (width) f["width"] = *width;
    Json frags = Json::array();
    for (size_t i = 0; i < sheets; ++i)
        frags.push_back({{"url", "https://i/" + std::to_string(i)}});
    f["fragments"] = frags;
    return f;
}

TEST(Storyboard, ChoosesSmallBoardsNearTheGoodWidth) {
    struct Case {
        Json formats;
        size_t chosen;
    } cases[] = {
        {{board(100, 160), board(50, 80)}, 1},
        {{board(5, 48), board(5, 160), board(5, 320)}, 1},
        {{board(5, 48), board(5, 100)}, 1},
        {{board(5, 90), board(5, std::nullopt)}, 0},
        {{board(5, 160, "a"), board(5, 160, "b")}, 0},
        {{board(120, 160), board(90, 160)}, 1},
        {{Json{{"format_id", "v"}, {"url", "x"}}, board(3, 160)}, 1},
    };
    for (const auto& c : cases) {
        auto got = choose_storyboard(c.formats);
        ASSERT_TRUE(got) << c.formats.dump();
        EXPECT_EQ(*got, c.chosen) << c.formats.dump();
    }
    EXPECT_FALSE(choose_storyboard(Json::array({Json{{"format_note", "storyboard"}}})));
}

class Sheets : public ::testing::Test {
  protected:
    LinkHome home;
    std::string key = link_key("https://example.com/watch?v=sb");
    std::string sheet;  // one JPEG sheet of 5 x 5 frames
    void SetUp() override {
        test::build_link_state();
        const fs::path jpg = home.tmp / "sheet.jpg";
        const std::string cmd =
            "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
            "testsrc=size=48x27:rate=1:duration=25 -vf tile=5x5 -frames:v 1 '" +
            jpg.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        sheet = read_file(jpg).value_or("");
        ASSERT_GT(sheet.size(), 100u);
    }
    // A probe cache whose storyboard lists `n` sheets on the host.
    void cache(size_t n, Json extra = Json::object(), std::string prefix = "/sb/") {
        Json frags = Json::array();
        for (size_t i = 0; i < n; ++i) {
            const std::string path = prefix + std::to_string(i) + ".jpg";
            frags.push_back({{"url", home.host.base() + path}});
            home.host.put(path, test::served(sheet));
        }
        Json f = {{"format_id", "sb-0"}, {"format_note", "storyboard"},
                  {"columns", 5},        {"rows", 5},
                  {"width", 48},         {"height", 27},
                  {"fps", 0.5},          {"fragments", frags}};
        for (auto it = extra.begin(); it != extra.end(); ++it) f[it.key()] = *it;
        Json info = {{"duration", 100},
                     {"original_url", "https://example.com/watch?v=sb"},
                     {"formats", {f}}};
        fs::create_directories(link_cache_file(key).parent_path());
        write_file_direct(link_cache_file(key), info.dump());
    }
};

TEST_F(Sheets, FetchesEverySheetOnceWithItsTiming) {
    cache(3);
    auto r = fetch_storyboard(key);
    ASSERT_TRUE(r) << r.error().kind << " " << r.error().text;
    ASSERT_EQ(r->sheets.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fs::path(r->sheets[i]),
                  linkdl_dir() / "sb" / key / "sb0" / (std::to_string(i) + ".jpg"));
        EXPECT_EQ(read_file(r->sheets[i]).value_or(""), sheet);
    }
    EXPECT_EQ(json::encode(*r).substr(json::encode(*r).find("\"cols\"")),
              R"("cols":5,"rows":5,"fw":48,"fh":27,"n":50,"interval":2.0})");
    // Again: nothing is asked; an emptied sheet is fetched again.
    const size_t asked = home.host.requests().size();
    ASSERT_TRUE(fetch_storyboard(key));
    EXPECT_EQ(home.host.requests().size(), asked);
    write_file_direct(r->sheets[1], "");
    ASSERT_TRUE(fetch_storyboard(key));
    EXPECT_EQ(home.host.requests().size(), asked + 1);
    EXPECT_EQ(read_file(r->sheets[1]).value_or(""), sheet);
}

TEST_F(Sheets, TellsFramesAndIntervalFromWhatIsKnown) {
    struct Case {
        Json extra;
        double duration;
        size_t sheets;
        uint32_t n;
        double interval;
    } cases[] = {
        {{{"fps", 1}}, 1000, 3, 75, 1},
        {{{"fps", 2}}, 0.1, 1, 1, 0.5},
        {{{"fps", nullptr}, {"columns", 10}, {"rows", 10}}, 100, 2, 200, 0.5},
        {{{"fps", nullptr}, {"columns", 0}, {"rows", nullptr}}, 0, 2, 2, 0},
    };
    for (const auto& c : cases) {
        cache(c.sheets, c.extra);
        Json info = *read_probe_cache(key);
        info["duration"] = c.duration;
        write_file_direct(link_cache_file(key), info.dump());
        auto r = fetch_storyboard(key);
        ASSERT_TRUE(r) << c.extra.dump();
        EXPECT_EQ(r->n, c.n) << c.extra.dump();
        EXPECT_DOUBLE_EQ(r->interval, c.interval) << c.extra.dump();
    }
}

// A sheet's address that answers a web page: that sheet is missing, not a
// page under a picture's name.
TEST_F(Sheets, APageInPlaceOfASheetIsNoSheet) {
    cache(2);
    home.host.put_text("/sb/1.jpg",
                       "<!doctype html><html><body>" + std::string(300, 'x') + "</body></html>");
    auto r = fetch_storyboard(key);
    ASSERT_TRUE(r);
    EXPECT_EQ(read_file(r->sheets[0]).value_or(""), sheet);
    EXPECT_EQ(r->sheets[1], "");
}

TEST_F(Sheets, PartialAndWholeFailures) {
    cache(3);
    home.host.put_text("/sb/1.jpg", "gone", 404);
    auto some = fetch_storyboard(key);
    ASSERT_TRUE(some);
    EXPECT_NE(some->sheets[0], "");
    EXPECT_EQ(some->sheets[1], "");
    EXPECT_NE(some->sheets[2], "");

    struct Case {
        int status;
        std::string kind, text;
    } cases[] = {{403, "gone", "HTTP 403"}, {500, "network", "HTTP 500"}};
    int round = 0;
    for (const auto& c : cases) {
        key = link_key("https://example.com/fail" + std::to_string(round));
        const std::string prefix = "/fail" + std::to_string(round++) + "/";
        cache(2, Json::object(), prefix);
        for (int i = 0; i < 2; ++i)
            home.host.put_text(prefix + std::to_string(i) + ".jpg", "no", c.status);
        auto r = fetch_storyboard(key);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_EQ(r.error().text, c.text);
    }

    // Only http and https: a local file named by a description is never read.
    key = link_key("https://example.com/file");
    Json info = {
        {"formats",
         {{{"format_note", "storyboard"}, {"fragments", {{{"url", "file:///etc/hostname"}}}}}}}};
    write_file_direct(link_cache_file(key), info.dump());
    auto local = fetch_storyboard(key);
    ASSERT_FALSE(local);
    EXPECT_EQ(local.error().kind, "network");
    EXPECT_FALSE(fs::exists(linkdl_dir() / "sb" / key / "0.jpg"));

    key = link_key("https://example.com/none");
    write_file_direct(link_cache_file(key), R"({"formats":[{"url":"x","vcodec":"avc1"}]})");
    EXPECT_EQ(fetch_storyboard(key).error().text, "нет раскадровки");
    key = link_key("https://example.com/never-probed");
    EXPECT_EQ(fetch_storyboard(key).error().kind, "gone");
}

TEST_F(Sheets, TheCommandRefusesForeignKeysAndRecoversOnce) {
    for (std::string bad : {"../x", "0123456789ABCDEF", "0123456789abcde", "../../../etc/pa"}) {
        auto r = linkdl_storyboard(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().substr(0, 14), R"({"err":"gone",)") << bad;
    }
    EXPECT_FALSE(fs::exists(linkdl_dir() / "sb"));
    EXPECT_FALSE(fs::exists(linkdl_dir().parent_path() / "x"));

    // Every sheet refused with 403: a fresh probe brings new addresses.
    cache(2, Json::object(), "/old/");
    for (int i = 0; i < 2; ++i) home.host.put_text("/old/" + std::to_string(i) + ".jpg", "", 403);
    Json fresh_frags = Json::array();
    for (int i = 0; i < 2; ++i) {
        const std::string path = "/new/" + std::to_string(i) + ".jpg";
        home.host.put(path, test::served(sheet));
        fresh_frags.push_back({{"url", home.host.base() + path}});
    }
    const fs::path desc = home.tmp / "fresh.json";
    write_file_direct(desc, Json{{"duration", 50},
                                 {"formats",
                                  {{{"format_id", "sb-0"},
                                    {"format_note", "storyboard"},
                                    {"fps", 0.5},
                                    {"fragments", fresh_frags}}}}}
                                .dump());
    home.place_tools();
    home.env.set("CV_FAKE_YTDLP_MODE", "probe");
    home.env.set("CV_FAKE_YTDLP_JSON", desc.string());
    auto r = linkdl_storyboard(key);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->sheets.size(), 2u);
    EXPECT_NE(r->sheets[0], "");
    EXPECT_EQ(r->n, 2u);  // 25 frames by the time, held at the two 1 x 1 sheets
    EXPECT_EQ(home.host.requests_for("/new/1.jpg").size(), 1u);

    // The fresh probe names the same refused sheets: "gone" stands.
    const std::string again = link_key("https://example.com/again");
    key = again;
    cache(2, Json::object(), "/old/");
    Json info = *read_probe_cache(key);
    write_file_direct(desc, info.dump());
    for (int i = 0; i < 2; ++i) home.host.put_text("/old/" + std::to_string(i) + ".jpg", "", 403);
    auto still = linkdl_storyboard(key);
    ASSERT_FALSE(still);
    EXPECT_EQ(still.error().substr(0, 14), R"({"err":"gone",)");
}

}  // namespace
}  // namespace cv::linkdl

namespace cv::linkdl {
namespace {

TEST(LinkUpkeep, DeletesOnlyStaleEntriesOfItsOwn) {
    test::LinkHome home;
    const fs::path dir = linkdl_dir();
    const std::string kept_key = "00112233445566aa";
    fs::create_directories(link_history_path().parent_path());
    write_file_direct(link_history_path(),
                      R"({"items":[{"id":"1","key":")" + kept_key + R"(","state":"done"}]})");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(49);
    auto make = [&](const fs::path& p, bool stale) {
        fs::create_directories(p.parent_path());
        write_file_direct(p, "x");
        if (stale) fs::last_write_time(p, old);
        return p;
    };
    struct Case {
        fs::path path;
        bool stale, survives;
    } cases[] = {
        {dir / "cache" / "0123456789abcdef.json", true, false},
        {dir / "cache" / "0123456789ABCDEF.json", true, false},
        {dir / "cache" / "0123456789abcdef.json.tmp", true, true},
        {dir / "cache" / "0123456789abcde.json", true, true},
        {dir / "cache" / "0123456789abcdef0.json", true, true},
        {dir / "cache" / "0123456789abcdeg.json", true, true},
        {dir / "cache" / "0123456789abcdef.JSON", true, true},
        {dir / "cache" / "fedcba9876543210.json", false, true},
        {dir / "cache" / "youtube-sigfuncs" / "js_1.json", true, true},  // yt-dlp's own
        {dir / "thumbs" / (kept_key + ".jpg"), true, true},
        {dir / "thumbs" / "fedcba9876543210.webp", true, false},
        {dir / "thumbs" / "fedcba9876543210.png", false, true},
        {dir / "thumbs" / ".hidden", true, false},
    };
    for (const auto& c : cases) make(c.path, c.stale);
    make(dir / "sb" / "aaaaaaaaaaaaaaaa" / "sb0" / "0.jpg", false);
    fs::last_write_time(dir / "sb" / "aaaaaaaaaaaaaaaa", old);
    make(dir / "sb" / "bbbbbbbbbbbbbbbb" / "sb0" / "0.jpg", true);  // its folder is young

    // The pass the state starts once built, waited for: a second one beside
    // it would race it over the same folders.
    test::build_link_state();
    for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), c.survives) << c.path;
    EXPECT_FALSE(fs::exists(dir / "sb" / "aaaaaaaaaaaaaaaa"));
    EXPECT_TRUE(fs::exists(dir / "sb" / "bbbbbbbbbbbbbbbb" / "sb0" / "0.jpg"));
}

}  // namespace
}  // namespace cv::linkdl
