// The sound library's rows as the dispatcher calls them: names, kinds,
// argument errors and replies.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "commands/row_test_support.h"
#include "core/config.h"
#include "core/test_fixtures.h"

namespace cv::cmd {
namespace {

class SfxRows : public ::testing::Test {
  protected:
    cv::testing::TempDir tmp;
    cv::testing::ScopedEnv env{{"APPDATA", (tmp / "roaming").string()},
                               {"LOCALAPPDATA", (tmp / "local").string()},
                               {"HOME", (tmp / "home").string()},
                               {"XDG_CONFIG_HOME", std::nullopt},
                               {"CV_API_BASE", "http://127.0.0.1:9"}};
};

TEST(SfxRowsTable, NamesAndKinds) {
    const std::map<std::string, Kind> expected = {
        {"get_sfx_files", Kind::async},      {"sfx_durations", Kind::async},
        {"audio_probe", Kind::async},        {"get_sfx_paths", Kind::sync},
        {"add_sfx_path", Kind::sync},        {"remove_sfx_path", Kind::sync},
        {"get_import_dir", Kind::sync},      {"log_sfx_event", Kind::sync},
        {"log_sfx_impressions", Kind::sync}, {"get_sfx_volume", Kind::sync},
        {"set_sfx_volume", Kind::sync},      {"prepare_drag_sequence", Kind::sync},
        {"confirm_drag", Kind::sync},        {"cancel_drag", Kind::sync},
        {"load_sfx_metadata", Kind::sync},   {"save_sfx_metadata", Kind::sync},
        {"sfx_cover_save", Kind::sync},      {"sfx_covers_dir", Kind::sync},
        {"sfx_cover_delete", Kind::sync},    {"sfx_import_files", Kind::async},
        {"sfx_import_undo", Kind::sync},     {"sfx_drop_scan", Kind::async},
        {"sfx_trim_file", Kind::async},      {"sfx_trim_folder", Kind::async},
        {"sfx_trim_revert", Kind::sync},     {"sfx_trim_revert_file", Kind::sync},
        {"sfx_trim_status", Kind::sync},     {"audio_find", Kind::async},
        {"audio_find_files", Kind::async},   {"audio_find_kind", Kind::async},
    };
    expect_row_kinds(expected);
}

TEST_F(SfxRows, ArgumentErrors) {
    const Refusal cases[] = {
        {"get_sfx_files", Json::object(),
         "invalid args `aiEnabled` for command `get_sfx_files`: command get_sfx_files missing "
         "required key aiEnabled"},
        {"add_sfx_path",
         {{"section", "music"}},
         "invalid args `path` for command `add_sfx_path`: command add_sfx_path missing required "
         "key path"},
        {"get_sfx_paths",
         {{"section", 5}},
         "invalid args `section` for command `get_sfx_paths`: invalid type: integer `5`, expected "
         "a string"},
        {"log_sfx_impressions", {{"filenames", "a"}}},
        {"prepare_drag_sequence", {{"path", "/x"}, {"cropStart", "1"}}},
        {"save_sfx_metadata", {{"data", {{"folders", nullptr}}}}},
        {"audio_find_files", {{"path", "/x"}, {"offset", -1}, {"limit", 1}}},
        {"audio_find_files", {{"path", "/x"}, {"offset", 1}}},
        {"save_sfx_metadata", {{"data", {{"tags", {{{"name", "a"}}}}}}}},
    };
    expect_refusals(cases);
}

TEST_F(SfxRows, Replies) {
    EXPECT_EQ(*call("get_sfx_files", {{"aiEnabled", true}}), Json::array());
    EXPECT_EQ(*call("sfx_durations", {{"section", nullptr}}), Json::object());
    EXPECT_EQ(json::dump(*call("add_sfx_path", {{"path", "/a"}, {"section", "Music"}})),
              R"(["/a"])");
    EXPECT_EQ(json::dump(*call("get_sfx_paths", {{"section", "music"}})), "[]");
    EXPECT_EQ(json::dump(*call("remove_sfx_path", {{"path", "/a"}})), "[]");
    EXPECT_EQ(*call("get_import_dir", {{"section", "music"}}),
              (tmp / "home" / "Documents" / "Corvanta_Exports" / "Добавленная музыка").string());
    EXPECT_EQ(*call("audio_probe", {{"paths", {"/none.wav", "/none.wav"}}}),
              Json::parse("[null,null]"));
    EXPECT_EQ(*call("log_sfx_event", {{"filename", "k"}, {"eventType", "drag"}}), Json(nullptr));
    EXPECT_EQ(*call("set_sfx_volume", {{"volume", 1.5}}), Json(nullptr));
    EXPECT_EQ(json::dump(*call("get_sfx_volume")), "1.5");
    EXPECT_EQ(*call("confirm_drag", {{"anything", 1}}), Json(nullptr));
    EXPECT_EQ(*call("cancel_drag"), Json(nullptr));
    EXPECT_EQ(json::dump(*call("load_sfx_metadata", {{"section", "music"}})),
              R"({"folders":[],"tags":[],"folder_associations":{},"tag_associations":{},)"
              R"("kind_hidden":[],"kind_overrides":{},"disk_covers":{}})");
    EXPECT_EQ(
        *call("save_sfx_metadata", {{"data", {{"kind_hidden", {"wind"}}}}, {"section", "music"}}),
        Json(nullptr));
    EXPECT_EQ(call("load_sfx_metadata", {{"section", "music"}})->at("kind_hidden"),
              Json::parse(R"(["wind"])"));
    EXPECT_EQ(*call("sfx_covers_dir"),
              (tmp / "roaming" / "com.dravell.corvantastudio" / "covers").string());
    EXPECT_EQ(*call("prepare_drag_sequence", {{"path", (tmp / "none.wav").string()}}),
              Json(nullptr));
}

}  // namespace
}  // namespace cv::cmd
