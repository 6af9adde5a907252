// The catalogue in force, its version rule, the JSON writer and the refresh.
#include "fonts/catalog.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "fonts/refresh.h"
#include "fonts/test_support.h"
#include "testing/fake_service/fake_service.h"

namespace cv::fonts {
namespace {

using testing::FontsWorld;

Json parse(const char* text) {
    return json::parse(text).value();
}

TEST(NewerCatalog, ComparesVersionsOfTheSameKindOnly) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    } cases[] = {
        {R"({"v":"2026-11-08"})", "{}", true},
        {"{}", R"({"v":"1"})", false},
        {"{}", "{}", false},
        {R"({"v":"10"})", R"({"v":"9"})", false},  // texts compare byte-wise
        {R"({"v":2})", R"({"v":1.5})", true},
        {R"({"v":"2026-11-07"})", R"({"v":"2026-11-07"})", false},
        {R"({"v":5})", R"({"v":"2026-11-07"})", false},
        {R"({"v":null})", R"({"v":null})", false},
        {R"({"v":"2026-11-07b"})", R"({"v":"2026-11-07"})", true},
        {"[1]", R"({"v":1})", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(newer_catalog(parse(c.a), parse(c.b)), c.newer) << c.a << " vs " << c.b;
}

class CatalogTest : public FontsWorld {};

TEST_F(CatalogTest, BuiltInWithoutADownloadedCatalogue) {
    Json reply = fonts_catalog();
    EXPECT_EQ(reply["from"], "builtin");
    EXPECT_EQ(reply["v"], "2026-11-07");
    EXPECT_EQ(std::prev(reply.end()).key(), "from") << "from goes last";
    ASSERT_TRUE(reply["families"].is_array());
    EXPECT_FALSE(reply["families"].empty());
    EXPECT_TRUE(find_catalog_family("dejavu-sans"));
    EXPECT_FALSE(find_catalog_family("DejaVu-Sans")) << "ids are case-sensitive";
}

TEST_F(CatalogTest, ADownloadedCatalogueIsInForceOnlyWhenValidAndNewer) {
    const Json one = Json::array({Json{{"id", "site-only"}, {"name", "Site"}}});
    struct Case {
        const char* what;
        Json catalog;
        bool in_force;
    } cases[] = {
        {"newer text version", Json{{"v", "2026-12-01"}, {"families", one}}, true},
        {"same version", Json{{"v", "2026-11-07"}, {"families", one}}, false},
        {"a number against a text", Json{{"v", 5}, {"families", one}}, false},
        {"no version", Json{{"families", one}}, false},
        {"no families", Json{{"v", "2026-12-01"}, {"families", Json::array()}}, false},
        {"not an object", Json::array({1}), false},
    };
    for (const auto& c : cases) {
        write_json_pretty(fonts_folder() / "catalog.json", c.catalog);
        drop_catalog_cache();
        Json reply = fonts_catalog();
        EXPECT_EQ(reply["from"], c.in_force ? "site" : "builtin") << c.what;
        EXPECT_EQ(find_catalog_family("site-only").has_value(), c.in_force) << c.what;
        EXPECT_EQ(find_catalog_family("dejavu-sans").has_value(), !c.in_force) << c.what;
    }
}

TEST_F(CatalogTest, TheCacheHoldsUntilDropped) {
    EXPECT_EQ(fonts_catalog()["from"], "builtin");
    use_catalog(Json::array({Json{{"id", "x"}}}));
    EXPECT_EQ(fonts_catalog()["from"], "site");
    write_json_pretty(fonts_folder() / "catalog.json", Json{{"v", "1"}});
    EXPECT_EQ(fonts_catalog()["from"], "site") << "served from memory";
    drop_catalog_cache();
    EXPECT_EQ(fonts_catalog()["from"], "builtin");
}

TEST_F(CatalogTest, PrettyJsonIsIndentedAndWrittenThroughATemporaryFile) {
    const fs::path target = tmp / "new" / "folder" / "favs.json";
    Json v = Json::object();
    v["a"] = Json::array();
    v["b"] = Json::object();
    EXPECT_TRUE(write_json_pretty(target, v));
    EXPECT_EQ(read_file(target).value(), "{\n  \"a\": [],\n  \"b\": {}\n}");
    EXPECT_FALSE(fs::exists(tmp / "new" / "folder" / "favs.json.tmp"));
    write_json_pretty(target, Json{{"name", "Кириллица"}});
    EXPECT_EQ(read_file(target).value(), "{\n  \"name\": \"Кириллица\"\n}") << "UTF-8 unescaped";
}

TEST(CheckedMarker, ReadsDigitsWithAnOptionalPlus) {
    struct Case {
        const char* text;
        uint64_t value;
    } cases[] = {
        {"1700000000", 1700000000},  {"+42", 42}, {" 42\n", 42}, {"abc", 0}, {"-5", 0},
        {"18446744073709551616", 0}, {"", 0},     {"++1", 0},    {"4 2", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_checked_marker(c.text), c.value) << c.text;
}

class RefreshTest : public FontsWorld {
  protected:
    void SetUp() override {
        FontsWorld::SetUp();
        ASSERT_TRUE(fake.start());
        env.set("CV_API_BASE", fake.base_url());
    }
    void mark(int64_t ago) {
        const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        fs::create_directories(fonts_folder());
        ASSERT_TRUE(
            cv::write_file_atomic(fonts_folder() / "catalog.checked", std::to_string(now - ago)));
    }
    void serve(const Json& body, uint16_t status = 200) {
        fake::ProgrammedReply r;
        r.status = status;
        r.body = json::dump(body);
        fake.program("studio/fonts/catalog.json", r);
    }
    size_t requests() { return fake.requests("studio/fonts/catalog.json").size(); }
    fake::FakeService fake;
};

TEST_F(RefreshTest, AsksAtMostEveryTwelveHours) {
    serve(Json{{"v", "2026-11-07"}, {"families", Json::array({Json{{"id", "a"}}})}});
    // Ten minutes short: a loaded machine may cross a second boundary before
    // the check.
    mark(43200 - 600);
    EXPECT_FALSE(fonts_catalog_refresh());
    EXPECT_EQ(requests(), 0u);
    mark(43200);
    EXPECT_FALSE(fonts_catalog_refresh()) << "the same version is not stored";
    EXPECT_EQ(requests(), 1u);
    EXPECT_FALSE(fonts_catalog_refresh()) << "the marker was rewritten before the request";
    EXPECT_EQ(requests(), 1u);
    EXPECT_FALSE(fs::exists(fonts_folder() / "catalog.json"));
}

TEST_F(RefreshTest, StoresOnlyAValidNewerCatalogue) {
    const Json families = Json::array({Json{{"id", "fresh"}, {"name", "Fresh"}}});
    struct Case {
        const char* what;
        Json body;
        uint16_t status;
        bool stored;
    } cases[] = {
        {"server error", Json{{"v", "2027-01-01"}, {"families", families}}, 500, false},
        {"not found", Json{{"v", "2027-01-01"}, {"families", families}}, 404, false},
        {"empty families", Json{{"v", "2027-01-01"}, {"families", Json::array()}}, 200, false},
        {"no families", Json{{"v", "2027-01-01"}}, 200, false},
        {"newer", Json{{"v", "2027-01-01"}, {"families", families}}, 200, true},
    };
    for (const auto& c : cases) {
        fs::remove(fonts_folder() / "catalog.checked");
        serve(c.body, c.status);
        EXPECT_EQ(fonts_catalog_refresh(), c.stored) << c.what;
        EXPECT_EQ(fs::exists(fonts_folder() / "catalog.json"), c.stored) << c.what;
        EXPECT_TRUE(fs::exists(fonts_folder() / "catalog.checked")) << c.what;
    }
    EXPECT_EQ(fonts_catalog()["from"], "site") << "the cache was dropped";
    EXPECT_TRUE(find_catalog_family("fresh"));
}

TEST_F(RefreshTest, AnUnwritableCatalogueIsNotReportedAsStored) {
    serve(Json{{"v", "2027-01-01"}, {"families", Json::array({Json{{"id", "x"}}})}});
    fs::create_directories(fonts_folder() / "catalog.json" / "in-the-way");
    EXPECT_FALSE(fonts_catalog_refresh());
    EXPECT_EQ(fonts_catalog()["from"], "builtin");
}

TEST(RefreshWithoutDataRoot, AnswersFalse) {
    cv::testing::ScopedEnv env{
        {"LOCALAPPDATA", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}};
    EXPECT_FALSE(fonts_catalog_refresh());
}

}  // namespace
}  // namespace cv::fonts
