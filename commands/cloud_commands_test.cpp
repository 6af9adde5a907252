// The cloud library's rows as the dispatcher calls them: names, kinds,
// argument errors and replies against the fake web service.
#include <gtest/gtest.h>

#include <map>

#include "cloud/test_support.h"
#include "commands/row_test_support.h"

namespace cv::cmd {
namespace {

TEST(CloudRowsTable, NamesAndKinds) {
    const std::map<std::string, Kind> expected = {
        {"get_sfx_cloud_lib", Kind::sync},    {"set_sfx_cloud_lib", Kind::sync},
        {"cloud_lib_download", Kind::async},  {"cloud_music_cache", Kind::async},
        {"cloud_music_info", Kind::async},    {"cloud_music_folder", Kind::async},
        {"cloud_music_rows", Kind::async},    {"sync_sfx_cloud", Kind::async},
        {"sync_metadata_cloud", Kind::async}, {"report_cloud_claim", Kind::async},
    };
    expect_row_kinds(expected);
}

class CloudRows : public cv::testing::CloudTest {};

TEST_F(CloudRows, ArgumentErrors) {
    const Refusal cases[] = {
        {"set_sfx_cloud_lib",
         {{"section", "sfx"}},
         "invalid args `enabled` for command `set_sfx_cloud_lib`: command set_sfx_cloud_lib "
         "missing required key enabled"},
        {"cloud_lib_download",
         {{"kind", "sfx"}},
         "invalid args `file` for command `cloud_lib_download`: command cloud_lib_download "
         "missing required key file"},
        {"cloud_music_cache", {{"file", nullptr}}},
        {"get_sfx_cloud_lib", {{"section", 1}}},
        {"cloud_music_rows", {{"limit", -1}}},
        {"cloud_music_rows", {{"limit", 2.5}}},
        {"cloud_music_info", {{"files", "a.mp3"}}},
        {"sync_sfx_cloud", Json::object(),
         "invalid args `email` for command `sync_sfx_cloud`: command sync_sfx_cloud missing "
         "required key email"},
        {"report_cloud_claim", {{"file", 5}}},
    };
    expect_refusals(cases);
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(CloudRows, Replies) {
    EXPECT_EQ(json::dump(*call("get_sfx_cloud_lib", {{"section", nullptr}})),
              R"({"enabled":true,"count":0})");
    EXPECT_EQ(*call("set_sfx_cloud_lib", {{"enabled", false}, {"section", "sfx"}}), Json(nullptr));
    EXPECT_EQ(json::dump(*call("get_sfx_cloud_lib", {{"section", "sfx"}})),
              R"({"enabled":false,"count":0})");
    EXPECT_EQ(call("cloud_lib_download", {{"file", ".x"}}).error(), "bad file");
    auto path = call("cloud_lib_download", {{"file", "impact_02.wav"}, {"kind", "sfx"}});
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, Json((sfx_root() / "files" / "impact_02.wav").string()));
    auto bg = call("cloud_music_cache", {{"file", "drive_beat.wav"}});
    ASSERT_TRUE(bg) << bg.error();
    EXPECT_EQ(*bg, Json((music_root() / "bg" / "drive_beat.wav").string()));

    EXPECT_EQ(call("cloud_music_rows", {{"limit", 5}})->size(), 1u);  // the 48 s demo track
    EXPECT_EQ((*call("cloud_music_info", {{"files", {"calm_piano.wav"}}}))[0]["title"],
              "Спокойное пианино");
    EXPECT_EQ(call("cloud_music_folder", {{"folder", "фон"}})->size(), 0u);
    EXPECT_EQ(call("cloud_music_folder", {{"folder", "Фон"}})->size(), 2u);
    EXPECT_EQ(call("report_cloud_claim", {{"file", "whoosh_01.wav"}}).error(), "no_login");
    sign_in();
    EXPECT_EQ(*call("report_cloud_claim", {{"file", "whoosh_01.wav"}}), Json(nullptr));
    EXPECT_EQ(*call("sync_sfx_cloud", {{"email", "editor@example.com"}}), Json("Synced"));
    EXPECT_EQ(*call("sync_metadata_cloud", {{"email", "editor@example.com"}}), Json("Synced"));
}

}  // namespace
}  // namespace cv::cmd
