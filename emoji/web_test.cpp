// The emoji endpoint against the fake web service: reply mapping, the
// catalogue and pack caches, asset downloads and their checks.
#include "emoji/web.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/files.h"
#include "emoji/test_support.h"

namespace cv::emoji {
namespace {

using namespace std::chrono_literals;

std::string gzip_text(std::string_view text) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, text.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string webp_bytes(size_t n) {
    std::string b("RIFF\x10\0\0\0WEBPVP8L", 16);
    b.resize(n, 'x');
    return b;
}

class EmojiWeb : public EmojiTest {};

TEST_F(EmojiWeb, JsonActionsMapStatusAndBody) {
    struct Case {
        uint16_t status;
        std::string body;
        std::string want;  // an error code, or "ok:<compact JSON>"
    } cases[] = {
        {503, R"({"error":"slow"})", "slow"},
        {503, "<html>busy</html>", "http_503"},
        {200, "<html>hi</html>", "server"},
        {200, R"({"error":"Slow"})", "server"},
        {200, R"({"error":"no_pack"})", "no_pack"},
        {200, R"({"error":"telegram"})", "telegram"},
        {200, R"({"error":"bad_name"})", "bad_name"},
        {502, R"({"packs":[{"name":"Broken"}]})", "http_502"},  // an error page is no answer
        {404, R"({"packs":[]})", "http_404"},
        {200, "[1,2]", "ok:[1,2]"},
        {200, "7", "ok:7"},
        {200, R"({"error":5,"packs":[]})", R"(ok:{"error":5,"packs":[]})"},
    };
    for (const auto& c : cases) {
        program(c.status, c.body);
        auto r = emoji_api_call({{"a", "catalog"}});
        if (c.want.starts_with("ok:")) {
            ASSERT_TRUE(r) << c.body << ": " << r.error();
            EXPECT_EQ(json::dump(*r), c.want.substr(3));
        } else {
            ASSERT_FALSE(r) << c.body;
            EXPECT_EQ(r.error(), c.want) << c.status << " " << c.body;
        }
    }
}

TEST_F(EmojiWeb, RequestsCarryTheActionFieldsAndNoIdentity) {
    (void)emoji_pack("RestrictedEmoji", false);
    auto reqs = fake_.requests("api_studio_emoji.php");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].query, "a=pack&name=RestrictedEmoji");
    EXPECT_EQ(reqs[0].header("User-Agent"), "CorvantaApp/1.0");
    EXPECT_EQ(reqs[0].body, "");
}

TEST_F(EmojiWeb, CatalogueCachesAndSurvivesAnErrorPage) {
    auto first = emoji_catalog();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["packs"][0]["name"], "CvDemo");
    fs::path file = root() / "emoji" / "packs" / "_catalog.json";
    auto cached = read_file(file);
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, json::dump(*first));

    program(502, R"({"message":"Bad gateway"})");
    auto second = emoji_catalog();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(*read_file(file), *cached);

    fake_.stop();
    auto offline = emoji_catalog();
    ASSERT_TRUE(offline) << offline.error();
    EXPECT_EQ(*offline, *first);
    fs::remove(file);
    auto none = emoji_catalog();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "net");
}

TEST_F(EmojiWeb, PackNamesFollowTheRule) {
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {"A", false},
        {"1abc", false},
        {"ab-c", false},
        {"_pack", false},
        {"Пак", false},
        {"ab", true},
        {"Cv_Demo2", true},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_pack_name(c.name), c.ok) << c.name;
    auto r = emoji_pack("ab-c", false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "bad_name");
    EXPECT_TRUE(fake_.requests("api_studio_emoji.php").empty());
}

TEST_F(EmojiWeb, PackCacheIsFreshForSixHours) {
    auto first = emoji_pack("CvDemo", false);
    ASSERT_TRUE(first) << first.error();
    fs::path file = root() / "emoji" / "packs" / "cvdemo.json";
    ASSERT_TRUE(fs::exists(file));
    struct Case {
        std::chrono::seconds age;  // negative: in the future
        bool asks;
    } cases[] = {{5h + 59min, false}, {6h, true}, {-1h, true}};
    for (const auto& c : cases) {
        fake_.clear_requests();
        fs::last_write_time(file, fs::file_time_type::clock::now() - c.age);
        ASSERT_TRUE(emoji_pack("CvDemo", false));
        EXPECT_EQ(fake_.requests("api_studio_emoji.php").size(), c.asks ? 1u : 0u) << c.age.count();
    }
    fake_.clear_requests();
    ASSERT_TRUE(emoji_pack("cvdemo", true));  // one file, the case as given
    auto reqs = fake_.requests("api_studio_emoji.php");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].query, "a=pack&name=cvdemo");
}

// A reply without the members its record carries ("{}" from a service that
// answers anything) is bad_reply, never an empty catalogue or pack; it is not
// cached, and a kept copy answers in its place.
TEST_F(EmojiWeb, RecordsWithoutTheirMembersAreBadReplies) {
    const char* bodies[] = {"{}", R"({"packs":{}})", "[]", R"({"name":"CvDemo"})",
                            R"({"name":7,"items":[]})"};
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        fs::remove_all(root() / "emoji" / "packs");
        program(200, body);
        auto catalog = emoji_catalog();
        ASSERT_FALSE(catalog);
        EXPECT_EQ(catalog.error(), "bad_reply");
        auto pack = emoji_pack("CvDemo", true);
        ASSERT_FALSE(pack);
        EXPECT_EQ(pack.error(), "bad_reply");
        EXPECT_FALSE(fs::exists(root() / "emoji" / "packs" / "_catalog.json"));
        EXPECT_FALSE(fs::exists(root() / "emoji" / "packs" / "cvdemo.json"));
    }
    program(200, R"({"packs":[]})");
    auto empty = emoji_catalog();
    ASSERT_TRUE(empty) << "an empty list is a catalogue";
    program(200, "{}");
    auto kept = emoji_catalog();
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(json::dump(*kept), R"({"packs":[]})");
}

TEST_F(EmojiWeb, PackFailuresFallBackToAnyCachedCopy) {
    ASSERT_TRUE(emoji_pack("CvDemo", false));
    fs::path file = root() / "emoji" / "packs" / "cvdemo.json";
    std::string kept = *read_file(file);
    fs::last_write_time(file, fs::file_time_type::clock::now() - 48h);
    program(200, R"({"error":"no_pack"})");
    auto r = emoji_pack("CvDemo", true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json::dump(*r), kept);
    EXPECT_EQ(*read_file(file), kept);
    auto other = emoji_pack("Unknown", false);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "no_pack");
    EXPECT_FALSE(fs::exists(root() / "emoji" / "packs" / "unknown.json"));
}

TEST_F(EmojiWeb, ItemIdsFollowTheRule) {
    struct Case {
        std::string id;
        bool ok;
    } cases[] = {{"abcde", false},
                 {"abcdef", true},
                 {std::string(40, 'z'), true},
                 {std::string(41, 'z'), false},
                 {"abc.def", false},
                 {"abc/def", false},
                 {"a-b_c9", true}};
    for (const auto& c : cases) EXPECT_EQ(is_valid_item_id(c.id), c.ok) << c.id;
    auto r = fetch_emoji_asset("_pack", "abcdef", "webp");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "bad_name");
    EXPECT_TRUE(fake_.requests("api_studio_emoji.php").empty());
}

TEST_F(EmojiWeb, AssetsAreCheckedBeforeTheyAreKept) {
    struct Case {
        std::string kind;
        uint16_t status;
        std::string body;
        std::string want;  // error code, or "" for stored
    } cases[] = {
        {"webp", 200, webp_bytes(12), "server"},
        {"webp", 200, webp_bytes(13), ""},
        {"webp", 200, webp_bytes(kMaxAssetBytes), ""},
        {"webp", 200, webp_bytes(kMaxAssetBytes + 1), "server"},
        {"webm", 200, webp_bytes(64), "server"},  // the bytes decide, not the kind asked for
        {"webm", 200, std::string("\x1a\x45\xdf\xa3rest", 8), ""},
        {"tgs", 200, std::string("\x1f\x8b", 2), ""},
        {"tgs", 200, "", "server"},
        {"gif", 200, "GIF89a....", "server"},
        {"webp", 429, "slow down", "slow"},
        {"webp", 404, "", "telegram"},
        {"webp", 500, webp_bytes(20), "telegram"},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string id = "item" + std::to_string(100 + n++);
        program(c.status, c.body, "application/octet-stream");
        auto r = fetch_emoji_asset("CvDemo", id, c.kind);
        fs::path target = root() / "emoji" / "tgs" / (id + "." + c.kind);
        if (c.want.empty()) {
            ASSERT_TRUE(r) << c.kind << " " << c.body.size() << ": " << r.error();
            EXPECT_EQ(*r, target);
            EXPECT_EQ(*read_file(target), c.body);
        } else {
            ASSERT_FALSE(r) << c.kind << " " << c.body.size();
            EXPECT_EQ(r.error(), c.want) << c.kind << " " << c.status;
            EXPECT_FALSE(fs::exists(target));
        }
    }
    auto reqs = fake_.requests("api_studio_emoji.php");
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs[0].query, "a=file&name=CvDemo&id=item100");
}

TEST_F(EmojiWeb, CachedAssetsCostNoRequestAndEmptyOnesAreFetchedAgain) {
    ASSERT_TRUE(fetch_emoji_asset("CvDemo", "cvdot00001", "webp"));
    fake_.clear_requests();
    ASSERT_TRUE(fetch_emoji_asset("CvDemo", "cvdot00001", "webp"));
    EXPECT_TRUE(fake_.requests("api_studio_emoji.php").empty());
    write_text(root() / "emoji" / "tgs" / "cvdot00001.webp", "");
    ASSERT_TRUE(fetch_emoji_asset("CvDemo", "cvdot00001", "webp"));
    EXPECT_EQ(fake_.requests("api_studio_emoji.php").size(), 1u);
}

TEST_F(EmojiWeb, StickersUnpackToLottieText) {
    auto text = emoji_tgs("CvDemo", "cvsmile01");
    ASSERT_TRUE(text) << text.error();
    EXPECT_TRUE(text->starts_with("{\"v\":"));
    auto parsed = json::parse(*text);
    ASSERT_TRUE(parsed);

    struct Case {
        std::string name;
        std::string body;
    } damaged[] = {
        {"html", gzip_text("<html>oops</html>")},
        {"cut", gzip_text("{\"v\":1}").substr(0, 12)},
        {"latin1", gzip_text("{\"nm\":\"\xff\"}")},
        {"too large", gzip_text("{\"pad\":\"" + std::string(kMaxLottieBytes, 'a') + "\"}")},
    };
    int n = 0;
    for (const auto& c : damaged) {
        std::string id = "broken" + std::to_string(n++);
        program(200, c.body, "application/octet-stream");
        auto r = emoji_tgs("CvDemo", id);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), "server") << c.name;
        EXPECT_FALSE(fs::exists(root() / "emoji" / "tgs" / (id + ".tgs"))) << c.name;
    }
    program(200, gzip_text("  \n{\"v\":2}"), "application/octet-stream");
    auto spaced = emoji_tgs("CvDemo", "spaced01");
    ASSERT_TRUE(spaced) << spaced.error();
    EXPECT_EQ(*spaced, "  \n{\"v\":2}");
}

TEST_F(EmojiWeb, FileKindsAreExact) {
    for (std::string kind : {"WEBP", "png", "", "Tgs"}) {
        auto r = emoji_file("CvDemo", "cvdot00001", kind);
        ASSERT_FALSE(r) << kind;
        EXPECT_EQ(r.error(), "bad_name");
    }
    EXPECT_TRUE(fake_.requests("api_studio_emoji.php").empty());
    auto path = emoji_file("CvDemo", "cvdot00001", "webp");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, path_to_string(root() / "emoji" / "tgs" / "cvdot00001.webp"));
}

}  // namespace
}  // namespace cv::emoji
