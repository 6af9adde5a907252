// The statistics and metadata syncs and the claims against the fake web
// service: what is sent, how each answer lands, and what was recorded while
// a request was out.
#include "cloud/account_sync.h"

#include <thread>

#include "cloud/test_support.h"
#include "core/files.h"
#include "core/folders.h"
#include "sfx/metadata.h"
#include "sfx/stats.h"

namespace cv {
namespace {

namespace fs = std::filesystem;
using sfx::SfxStatEntry;

class StatsSync : public testing::CloudTest {
  protected:
    void SetUp() override {
        CloudTest::SetUp();
        fill_store();
    }
    static void fill_store() {
        sfx::SfxStatsDB db;
        db.stats["a.wav"] = {5, 100, "sound"};
        db.stats["b.wav"] = {2, 100, "sound"};
        db.stats["Loud.wav"] = {1, 100, "Sound"};
        db.stats["fx1"] = {3, 100, "effect"};
        ASSERT_TRUE(sfx::store_sfx_stats(db));
    }
    static std::vector<std::string> keys() {
        std::vector<std::string> out;
        for (const auto& [k, v] : sfx::load_sfx_stats().stats) out.push_back(k);
        return out;
    }
};

TEST_F(StatsSync, SendsTheWholeMapAndTakesTheWeights) {
    sign_in();
    auto r = sync_sfx_cloud("editor@example.com");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Synced");
    auto sent = fake_.requests("api_sync_sfx.php");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("User-Agent"), "CorvantaApp/1.0");
    auto form = sent[0].form();
    ASSERT_EQ(form.size(), 3u);
    EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"email", "editor@example.com"}));
    EXPECT_EQ(form[1].second, fake::default_user().token);
    EXPECT_EQ(form[2].first, "stats");
    EXPECT_EQ(json::parse(form[2].second)->size(), 4u);
    const auto w = sfx::load_sfx_stats().ai_config;
    EXPECT_DOUBLE_EQ(w.hover, 1.5);
    EXPECT_DOUBLE_EQ(w.impression, 0.25);
    EXPECT_DOUBLE_EQ(w.decay_days, 21);
    EXPECT_EQ(keys().size(), 4u);

    // Signed out: still sent, with an empty token; the service refuses it.
    update_config([](Config& c) { c.license_token.reset(); });
    EXPECT_EQ(sync_sfx_cloud("editor@example.com").error(), "Server error: 200 OK");
    EXPECT_EQ(fake_.requests("api_sync_sfx.php").back().form_value("token"), "");
    fake_.clear_requests();
    EXPECT_EQ(sync_sfx_cloud("").error(), "Email is empty");
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(StatsSync, EachAnswerLandsAsItSays) {
    struct Case {
        const char* what;
        fake::ProgrammedReply reply;
        std::string answer;  // an error when `ok` is false
        bool ok;
        std::vector<std::string> keys;
        double hover;
    } cases[] = {
        {"sounds wiped, letter case counts",
         {200, R"({"status":"reset_sounds_required"})"},
         "Local sounds wiped",
         true,
         {"Loud.wav", "fx1"},
         1},
        {"effects wiped",
         {200, R"({"status":"reset_effects_required"})"},
         "Local effects wiped",
         true,
         {"Loud.wav", "a.wav", "b.wav"},
         1},
        {"success without config",
         {200, R"({"status":"success"})"},
         "Synced",
         true,
         {"Loud.wav", "a.wav", "b.wav", "fx1"},
         1},
        {"strings, a zero decay and weights elsewhere are ignored",
         {200,
          R"({"status":"success","config":{"weights":{"hover":"9","decay_days":3},"decay_days":0}})"},
         "Synced",
         true,
         {"Loud.wav", "a.wav", "b.wav", "fx1"},
         1},
        {"an integer weight",
         {200, R"({"status":"success","config":{"weights":{"hover":5}}})"},
         "Synced",
         true,
         {"Loud.wav", "a.wav", "b.wav", "fx1"},
         5},
        {"another status",
         {200, R"({"status":"later"})"},
         "Server error: 200 OK",
         false,
         {"Loud.wav", "a.wav", "b.wav", "fx1"},
         1},
        {"a 500",
         {500, R"({"status":"success"})"},
         "Server error: 500 Internal Server Error",
         false,
         {"Loud.wav", "a.wav", "b.wav", "fx1"},
         1},
        {"a code without a phrase",
         {299, "{}"},
         "Server error: 299 <unknown status code>",
         false,
         {"Loud.wav", "a.wav", "b.wav", "fx1"},
         1},
    };
    for (const auto& c : cases) {
        fill_store();
        fake_.program("api_sync_sfx.php", c.reply);
        auto r = sync_sfx_cloud("editor@example.com");
        fake_.clear_programs();
        ASSERT_EQ(r.has_value(), c.ok) << c.what;
        EXPECT_EQ(r ? *r : r.error(), c.answer) << c.what;
        EXPECT_EQ(keys(), c.keys) << c.what;
        EXPECT_DOUBLE_EQ(sfx::load_sfx_stats().ai_config.hover, c.hover) << c.what;
    }
    for (const char* body : {"not json", R"({"status":"success"} tail)"}) {
        fake_.program("api_sync_sfx.php", {200, body});
        EXPECT_FALSE(sync_sfx_cloud("editor@example.com")) << body;
    }
}

TEST_F(StatsSync, UsageRecordedWhileTheRequestIsOutStays) {
    fake_.program("api_sync_sfx.php", {200, R"({"status":"reset_sounds_required"})"});
    fake_.hold("api_sync_sfx.php");
    Result<std::string> r;
    std::thread sync([&] { r = sync_sfx_cloud("editor@example.com"); });
    ASSERT_TRUE(fake_.wait_for_requests("api_sync_sfx.php", 1));
    sfx::log_sfx_event("a.wav", "drag", std::nullopt, std::nullopt);
    sfx::log_sfx_event("new.wav", "drag", std::nullopt, std::nullopt);
    fake_.release("api_sync_sfx.php");
    sync.join();
    ASSERT_TRUE(r) << r.error();
    // b.wav was wiped as the service saw it; a.wav changed and new.wav came.
    EXPECT_EQ(keys(), (std::vector<std::string>{"Loud.wav", "a.wav", "fx1", "new.wav"}));
}

TEST_F(StatsSync, AStoreThatCannotBeSavedFails) {
    sign_in();
    fs::create_directories(sfx::sfx_stats_path()->parent_path() / "sfx_stats.json.tmp" / "x");
    auto r = sync_sfx_cloud("editor@example.com");
    EXPECT_FALSE(r);
}

class MetadataSync : public testing::CloudTest {
  protected:
    fs::path file() { return *app_data_dir() / "sfx_data_v2.json"; }
};

TEST_F(MetadataSync, SendsTheFileAndTakesANewerCopyAsItCame) {
    sign_in();
    // No file: "{}" goes out and nothing comes back.
    ASSERT_EQ(sync_metadata_cloud("editor@example.com").value(), "Synced");
    auto sent = fake_.requests("api_sync_metadata.php");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].form_value("data"), "{}");
    EXPECT_EQ(sent[0].header("User-Agent"), "CorvantaApp/1.0");
    EXPECT_FALSE(fs::exists(file()));

    const std::string local = "{\n  \"folders\": [],\n  \"tags\": []\n}";
    cv::testing::write_text(file(), local);
    EXPECT_EQ(sync_metadata_cloud("editor@example.com").value(), "Synced");  // kept as sent
    EXPECT_EQ(cv::testing::read_text(file()), local);

    const std::string newer =
        R"({"folders":[{"name":"С другого ПК","color":"#fff","icon":"x"}],"tags":[],)"
        R"("folder_associations":{},"tag_associations":{}})";
    control("metadata", "email=editor@example.com", newer);
    EXPECT_EQ(sync_metadata_cloud("editor@example.com").value(), "Updated");
    EXPECT_EQ(cv::testing::read_text(file()), newer);
    // The copy it replaced is kept beside it.
    EXPECT_EQ(cv::testing::read_text(fs::path(file()) += ".prev"), local);
}

// The service's copy goes over the user's collections only when the library
// reads it as its own record; anything else is a refused reply.
TEST_F(MetadataSync, ACopyTheLibraryCannotReadChangesNothing) {
    sfx::SfxMetadata mine;
    mine.folders.push_back({"Мои", "#ff0000", "x", ""});
    mine.folder_associations["foley/door.wav"] = {"Мои"};
    ASSERT_TRUE(sfx::save_sfx_metadata(mine, sfx::Section::sfx));
    const std::string before = cv::testing::read_text(file());
    for (const char* data : {
             R"({"folders":null,"x":12345})",
             R"({"folders":[{"name":"no colour"}]})",
             R"({"tags":"text","folders":[]})",
             R"([1,2,3,4,5,6,7,8,9,10])",
             // A minor key alone is no copy of the collections.
             R"({"kind_hidden":["whoosh"]})",
             R"({"folders":[],"names":{}, "kind_hidden":[]})",
             R"({"tags":[{"name":"t","color":"#fff","icon":"x"}]})",
         }) {
        fake_.program("api_sync_metadata.php",
                      {200, json::dump(Json{{"status", "ok"}, {"data", data}})});
        auto r = sync_metadata_cloud("editor@example.com");
        fake_.clear_programs();
        ASSERT_FALSE(r) << data;
        EXPECT_EQ(r.error(), "bad reply") << data;
        EXPECT_EQ(cv::testing::read_text(file()), before) << data;
        EXPECT_EQ(sfx::load_sfx_metadata(sfx::Section::sfx), mine) << data;
        EXPECT_FALSE(fs::exists(fs::path(file()) += ".prev")) << data;
    }
}

// The account's empty library never takes the place of collections made
// here, whatever its status; a copy without the library's keys is refused.
TEST_F(MetadataSync, AnEmptyAccountCopyNeverReplacesTheUsersCollections) {
    sfx::SfxMetadata mine;
    mine.folders.push_back({"Мои", "#ff0000", "x", ""});
    ASSERT_TRUE(sfx::save_sfx_metadata(mine, sfx::Section::sfx));
    const std::string before = cv::testing::read_text(file());
    struct Case {
        const char* status;
        const char* data;
        std::string answer;
    } cases[] = {
        {"ok", R"({"folders":[],"tags":[]})", "bad reply"},
        {"error", R"({"folders":[],"tags":[],"folder_associations":{},"tag_associations":{}})",
         "Synced"},
        {"ok", R"({"folders":[],"tags":[],"folder_associations":{},"tag_associations":{}})",
         "Synced"},
        {"ok", R"({"x":123456789012})", "bad reply"},
        {"ok", R"({"folder":[{"name":"a","color":"b","icon":"c"}]})", "bad reply"},
    };
    for (const auto& c : cases) {
        fake_.program("api_sync_metadata.php",
                      {200, json::dump(Json{{"status", c.status}, {"data", c.data}})});
        auto r = sync_metadata_cloud("editor@example.com");
        fake_.clear_programs();
        EXPECT_EQ(r ? *r : r.error(), c.answer) << c.data;
        EXPECT_EQ(cv::testing::read_text(file()), before) << c.data;
        EXPECT_EQ(sfx::load_sfx_metadata(sfx::Section::sfx), mine) << c.data;
    }
    // Without a file of its own the library shows its starter collections:
    // those stay as well.
    fs::remove(file());
    fake_.program("api_sync_metadata.php",
                  {200, R"({"status":"ok","data":"{\"folders\":[],\"tags\":[],)"
                        R"(\"folder_associations\":{},\"tag_associations\":{}}"})"});
    EXPECT_EQ(sync_metadata_cloud("editor@example.com").value(), "Synced");
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(MetadataSync, TheAnswerDecidesByItsDataAlone) {
    const std::string local = R"({"folders":[],"tags":[],"x":1})";
    struct Case {
        const char* what;
        fake::ProgrammedReply reply;
        std::string answer;
        bool ok;
        std::string file_after;
    } cases[] = {
        {"10 bytes", {200, R"({"status":"ok","data":"{\"a\":1234}"})"}, "Synced", true, local},
        {"a whole copy of the library's record, any status",
         {200, R"({"status":"nope","data":"{\"folders\":[],\"tags\":[],\"folder_associations\":{},)"
               R"(\"tag_associations\":{}}"})"},
         "Updated",
         true,
         R"({"folders":[],"tags":[],"folder_associations":{},"tag_associations":{}})"},
        {"none of the library's keys",
         {200, R"({"status":"ok","data":"{\"x\":123456789012}"})"},
         "bad reply",
         false,
         local},
        {"no data", {200, R"({"status":"ok"})"}, "Synced", true, local},
        {"a 404", {404, R"({"status":"ok","data":"{\"a\":1234}"})"}, "Network error", false, local},
        {"no status", {200, R"({"data":"{\"a\":1234}"})"}, "", false, local},
        {"data as an object", {200, R"({"status":"ok","data":{"a":1234}})"}, "", false, local},
        {"a repeated key", {200, R"({"status":"ok","status":"ok"})"}, "", false, local},
        {"text after the object", {200, R"({"status":"ok"} x)"}, "", false, local},
        {"data that is no record",
         {200, R"({"status":"ok","data":"not a json text"})"},
         "bad reply",
         false,
         local},
    };
    for (const auto& c : cases) {
        cv::testing::write_text(file(), local);
        fake_.program("api_sync_metadata.php", c.reply);
        auto r = sync_metadata_cloud("editor@example.com");
        fake_.clear_programs();
        ASSERT_EQ(r.has_value(), c.ok) << c.what;
        if (c.ok || !c.answer.empty()) {
            EXPECT_EQ(r ? *r : r.error(), c.answer) << c.what;
        }
        EXPECT_EQ(cv::testing::read_text(file()), c.file_after) << c.what;
    }
}

TEST_F(MetadataSync, AChangeMadeWhileTheRequestIsOutIsKept) {
    cv::testing::write_text(file(), R"({"folders":[]})");
    fake_.program("api_sync_metadata.php",
                  {200, R"({"status":"ok","data":"{\"folders\":[{\"name\":\"old\"}]}"})"});
    fake_.hold("api_sync_metadata.php");
    Result<std::string> r;
    std::thread sync([&] { r = sync_metadata_cloud("editor@example.com"); });
    ASSERT_TRUE(fake_.wait_for_requests("api_sync_metadata.php", 1));
    cv::testing::write_text(file(), R"({"folders":[{"name":"just made"}]})");
    fake_.release("api_sync_metadata.php");
    sync.join();
    EXPECT_EQ(r.value(), "Synced");
    EXPECT_EQ(cv::testing::read_text(file()), R"({"folders":[{"name":"just made"}]})");
}

class Claims : public testing::CloudTest {};

TEST_F(Claims, NameAndLoginAreCheckedBeforeAnyRequest) {
    struct Case {
        std::string file;
        bool signed_in;
        const char* error;
    } cases[] = {
        {"", true, "bad_file"},
        {".a.mp3", true, "bad_file"},
        {"a b.mp3", true, "bad_file"},
        {"трек.mp3", true, "bad_file"},
        {std::string(80, 'a'), true, "bad_file"},
        {"bad name", false, "bad_file"},
        {"whoosh_01.wav", false, "no_login"},
    };
    for (const auto& c : cases) {
        update_config([&](Config& cfg) {
            cfg.license_token = c.signed_in ? std::optional<std::string>("t") : std::nullopt;
        });
        EXPECT_EQ(report_cloud_claim(c.file).error(), c.error) << c.file;
    }
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(Claims, TheServiceReasonReachesTheUser) {
    sign_in();
    ASSERT_TRUE(report_cloud_claim("whoosh_01.wav"));
    auto sent = fake_.requests("api_studio_claim.php");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body,
              R"({"file":"whoosh_01.wav","token":")" + fake::default_user().token + R"("})");
    EXPECT_EQ(sent[0].header("User-Agent"), "");
    EXPECT_EQ(report_cloud_claim(std::string(79, 'a')).error(), "no_track");
    ASSERT_TRUE(report_cloud_claim("impact_02.wav"));
    ASSERT_TRUE(report_cloud_claim("riser_03.wav"));
    EXPECT_EQ(report_cloud_claim("riser_03.wav").error(), "limit");

    struct Case {
        fake::ProgrammedReply reply;
        std::optional<std::string> error;  // none: accepted
    } cases[] = {
        {{200, "OK and more"}, std::nullopt},
        {{200, "ERR|ERR|bad_token"}, "bad_token"},
        {{200, "ERR| reason"}, " reason"},
        {{200, "ERR|"}, ""},
        {{200, "\n OK"}, "OK"},
        {{200, "<html>Ошибка</html>\n"}, "<html>Ошибка</html>"},
        {{500, "OK"}, "HTTP 500"},
        {{503, "ERR|limit"}, "limit"},
    };
    for (const auto& c : cases) {
        fake_.program("api_studio_claim.php", c.reply);
        auto r = report_cloud_claim("whoosh_01.wav");
        fake_.clear_programs();
        if (c.error) {
            EXPECT_EQ(r ? std::string("accepted") : r.error(), *c.error) << c.reply.body;
        } else {
            EXPECT_TRUE(r) << c.reply.body;
        }
    }
}

}  // namespace
}  // namespace cv
