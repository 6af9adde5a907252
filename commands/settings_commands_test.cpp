// The settings, desktop and library-store rows as the dispatcher calls them:
// names, kinds, argument errors and replies.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "commands/row_test_support.h"
#include "core/bounded.h"
#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/settings.h"
#include "core/test_fixtures.h"
#include "platform/launcher.h"

namespace cv::cmd {
namespace {

namespace fs = std::filesystem;

class RowsTest : public ::testing::Test {
  protected:
    cv::testing::TempDir tmp;
    cv::testing::ScopedEnv env{{"APPDATA", (tmp / "roaming").string()},
                               {"LOCALAPPDATA", (tmp / "local").string()},
                               {"HOME", (tmp / "home").string()},
                               {"XDG_CONFIG_HOME", (tmp / "xdg").string()}};
    Json stored() {
        auto text = read_file(*app_data_dir() / "config.json");
        return text ? json::parse(*text).value_or(Json()) : Json();
    }
};

TEST(Rows, EveryCommandIsRegisteredOnceWithItsKind) {
    const std::map<std::string, Kind> expected = {
        {"get_ui_flag", Kind::sync},
        {"set_ui_flag", Kind::sync},
        {"get_ui_zoom", Kind::sync},
        {"set_ui_zoom", Kind::sync},
        {"get_ai_enabled", Kind::sync},
        {"set_ai_enabled", Kind::sync},
        {"get_onboarding_done", Kind::sync},
        {"set_onboarding_done", Kind::sync},
        {"get_delay", Kind::sync},
        {"set_delay", Kind::sync},
        {"get_export_path", Kind::sync},
        {"set_export_path", Kind::async},
        {"add_split_path", Kind::sync},
        {"get_split_paths", Kind::sync},
        {"get_resolve_templates_path_config", Kind::sync},
        {"set_resolve_templates_path", Kind::sync},
        {"set_tray_lang", Kind::sync},
        {"logout", Kind::sync},
        {"get_autostart", Kind::sync},
        {"set_autostart", Kind::sync},
        {"open_folder", Kind::async},
        {"reveal_in_explorer", Kind::async},
        {"open_logs", Kind::async},
        {"open_url", Kind::async},
        {"clipboard_files", Kind::async},
        {"get_lib_store", Kind::async},
        {"set_lib_store", Kind::async},
    };
    std::set<std::string> seen;
    for (const auto& row : all_command_rows()) {
        EXPECT_TRUE(seen.insert(row.name).second) << "registered twice: " << row.name;
        auto it = expected.find(row.name);
        if (it != expected.end()) {
            EXPECT_EQ(row.kind, it->second) << row.name;
        }
    }
    for (const auto& [name, kind] : expected) EXPECT_TRUE(seen.contains(name)) << name;
}

TEST_F(RowsTest, ArgumentErrorsUseTheDispatcherTexts) {
    const Refusal cases[] = {
        {"set_delay", Json::object(),
         "invalid args `value` for command `set_delay`: command set_delay missing required key "
         "value"},
        {"set_ui_flag", Json::parse(R"({"key":"k"})"),
         "invalid args `value` for command `set_ui_flag`: command set_ui_flag missing required key "
         "value"},
        {"set_ui_flag", Json{{"key", std::string(257, 'k')}, {"value", true}},
         "ключ флага длиннее 256 байт"},
        {"set_ui_flag", Json::parse(R"({"value":true})"),
         "invalid args `key` for command `set_ui_flag`: command set_ui_flag missing required key "
         "key"},
        {"set_export_path", Json::array({"/x"}),
         "invalid args `path` for command `set_export_path`: command set_export_path missing "
         "required key path"},
        {"set_export_path", Json::parse(R"({"path":null})"),
         "invalid args `path` for command `set_export_path`: invalid type: null, expected a "
         "string"},
        {"set_ui_zoom", Json::parse(R"({"zoom":"big"})"),
         "invalid args `zoom` for command `set_ui_zoom`: invalid type: string \"big\", expected "
         "f64"},
        {"set_autostart", Json::parse(R"({"enabled":1})"),
         "invalid args `enabled` for command `set_autostart`: invalid type: integer `1`, expected "
         "a boolean"},
        {"set_lib_store", Json::parse(R"({"path":5})"),
         "invalid args `path` for command `set_lib_store`: invalid type: integer `5`, expected a "
         "string"},
    };
    expect_refusals(cases);
    EXPECT_FALSE(fs::exists(*app_data_dir() / "config.json"));  // nothing ran
}

TEST_F(RowsTest, SettersSaveAndGettersReply) {
    ASSERT_EQ(call("set_delay", {{"value", 1}}).value(), Json(nullptr));  // an integer is a float
    EXPECT_EQ(json::dump(stored()["delay"]), "1.0");
    EXPECT_EQ(call("get_delay").value(), Json(1.0));
    ASSERT_TRUE(call("set_delay", {{"value", 0.3}}));
    EXPECT_EQ(json::dump(call("get_delay").value()), "0.3");

    EXPECT_EQ(call("set_ui_zoom", {{"zoom", 1.234}}).value(), Json(1.23));
    EXPECT_EQ(call("get_ui_zoom").value(), Json(1.23));
    EXPECT_EQ(call("get_ui_flag", {{"key", "intro_v2_seen"}}).value(), Json(false));
    ASSERT_TRUE(call("set_ui_flag", {{"key", "intro_v2_seen"}, {"value", true}, {"extra", 1}}));
    EXPECT_EQ(call("get_ui_flag", {{"key", "intro_v2_seen"}}).value(), Json(true));

    ASSERT_TRUE(call("add_split_path", {{"path", "/media/both"}}));
    EXPECT_EQ(call("get_split_paths").value(), Json::array({"/media/both"}));

    const std::string out = (tmp / "out").string();
    ASSERT_TRUE(call("set_export_path", {{"path", out}}));
    EXPECT_EQ(call("get_export_path").value(), Json(out));
    EXPECT_EQ(call("set_export_path", {{"path", "out"}}).error(), "Укажите полный путь к папке");
    EXPECT_EQ(call("get_export_path").value(), Json(out));
    ASSERT_TRUE(call("set_export_path", {{"path", ""}}));
    EXPECT_EQ(call("get_export_path").value(), Json(path_to_string(exports_root())));

    EXPECT_EQ(call("logout", Json("not an object")).value(), Json(nullptr));  // takes no arguments
}

TEST_F(RowsTest, DesktopRowsAnswerNullOrTheOperationsText) {
    std::vector<std::string> opened;
    platform::set_launcher_hook([&](std::string_view verb, std::string_view target) -> Status {
        opened.push_back(std::string(verb) + " " + std::string(target));
        return {};
    });
    fs::create_directories(tmp / "dir");
    EXPECT_EQ(call("open_folder", {{"path", (tmp / "dir").string()}}).value(), Json(nullptr));
    EXPECT_EQ(call("open_folder", {{"path", (tmp / "none").string()}}).error(), "Папка не найдена");
    EXPECT_EQ(call("reveal_in_explorer", {{"path", (tmp / "none").string()}}).value(),
              Json(nullptr));
    EXPECT_EQ(call("open_url", {{"url", "ftp://x"}}).value(), Json(nullptr));
    EXPECT_EQ(call("open_url", {{"url", "https://example.com"}}).value(), Json(nullptr));
    EXPECT_EQ(opened, (std::vector<std::string>{"open " + (tmp / "dir").string(),
                                                "open https://example.com"}));
    platform::set_launcher_hook({});

    EXPECT_EQ(call("get_autostart").value(), Json(false));
    EXPECT_EQ(call("set_autostart", {{"enabled", true}}).value(), Json(nullptr));
    EXPECT_EQ(call("get_autostart").value(), Json(true));
    EXPECT_EQ(call("set_autostart", {{"enabled", false}}).value(), Json(nullptr));
    EXPECT_EQ(call("get_autostart").value(), Json(false));
}

TEST_F(RowsTest, LibraryStoreMovesThroughTheAsyncRow) {
    const fs::path music = tmp / "roaming/com.dravell.corvantastudio/cloud_lib/files";
    const fs::path sfx = tmp / "local/Corvanta/Lumbrook/Studio/cloud/sfx/files";
    fs::create_directories(music);
    fs::create_directories(sfx);
    std::ofstream(music / "a.mp3") << "1234";
    std::ofstream(sfx / "b.wav") << "56";

    EXPECT_EQ(call("get_lib_store").value(),
              Json::parse(R"({"path":"","missing":false,"bytes":6})"));

    const std::string store = (tmp / "ext/Corvanta Library").string();
    auto moved = call("set_lib_store", {{"path", (tmp / "ext").string()}});
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved.value(), Json(store));
    EXPECT_TRUE(fs::is_symlink(music));
    EXPECT_TRUE(fs::is_symlink(sfx));
    EXPECT_EQ(call("get_lib_store").value(),
              Json::parse(R"({"path":)" + Json(store).dump() + R"(,"missing":false,"bytes":6})"));

    for (Json args :
         {Json::object(), Json::parse(R"({"path":null})"), Json::parse(R"({"path":"   "})")}) {
        ASSERT_TRUE(call("set_lib_store", {{"path", (tmp / "ext").string()}}));
        auto back = call("set_lib_store", args);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back.value(), Json(""));
        EXPECT_FALSE(fs::is_symlink(music)) << args.dump();
        EXPECT_TRUE(fs::exists(music / "a.mp3"));
        EXPECT_TRUE(fs::exists(sfx / "b.wav"));
    }
}

TEST_F(RowsTest, SoundMirrorWithoutDataRootIsNeitherReportedNorMoved) {
    cv::testing::ScopedEnv no_local{
        {"LOCALAPPDATA", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}};
    const fs::path music = tmp / "roaming/com.dravell.corvantastudio/cloud_lib/files";
    fs::create_directories(music);
    std::ofstream(music / "a.mp3") << "1234";
    auto moved = call("set_lib_store", {{"path", (tmp / "ext").string()}});
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_TRUE(fs::is_symlink(music));
    EXPECT_FALSE(fs::exists(tmp / "ext/Corvanta Library/Sound FX"));
    EXPECT_EQ(call("get_lib_store").value()["bytes"], 4);
}

// Texts the page hands to the stores have a bound no real value reaches:
// a 4 MiB path or id is refused by name, nothing of it is stored, and the
// settings stay as small and quick to read as before.
TEST_F(RowsTest, OversizedTextsAreRefusedAndTheSettingsStaySmall) {
    ASSERT_TRUE(call("set_ui_zoom", {{"zoom", 1.2}}));
    const auto file = *app_data_dir() / "config.json";
    const auto size_before = fs::file_size(file);
    const std::string huge(4u << 20, 'x');
    const std::string path = "/" + huge;
    struct Case {
        const char* command;
        Json args;
        const char* key;
    };
    const Case cases[] = {
        {"add_split_path", {{"path", path}}, "path"},
        {"add_sfx_path", {{"path", path}, {"section", "music"}}, "path"},
        {"add_sfx_path", {{"path", "/media/sfx"}, {"section", huge}}, "section"},
        {"set_effect_enabled", {{"effectId", huge}, {"enabled", false}}, "effectId"},
        {"set_ui_flag", {{"key", huge}, {"value", true}}, "key"},
    };
    for (int round = 0; round < 20; ++round)
        for (const auto& c : cases) {
            auto r = call(c.command, c.args);
            ASSERT_FALSE(r) << c.command;
            EXPECT_NE(r.error().find(std::string("`") + c.key + "`"), std::string::npos)
                << c.command << ": " << r.error().substr(0, 200);
            EXPECT_LT(r.error().size(), 300u) << c.command;  // the text is not echoed
        }
    EXPECT_EQ(fs::file_size(file), size_before);
    EXPECT_EQ(call("get_ui_zoom").value(), Json(1.2));
    EXPECT_EQ(call("get_split_paths").value(), Json::array());
    // A path of the longest length the system takes is still a path.
    const std::string longest = "/" + std::string(kMaxPathBytes - 1, 'p');
    EXPECT_TRUE(call("add_split_path", {{"path", longest}}));
    EXPECT_EQ(call("get_split_paths").value(), Json::array({longest}));
}

// The stored lists have count bounds too: a new folder past them is refused
// by name, the folders already there stay.
TEST_F(RowsTest, LibraryFolderListsHaveACountBound) {
    update_config([](Config& c) {
        for (size_t i = 0; i < kMaxLibraryFolders; ++i) {
            c.sfx_paths.push_back("/media/sfx " + std::to_string(i));
            c.music_paths.push_back("/media/music " + std::to_string(i));
        }
    });
    for (const auto& [command, args] : std::vector<std::pair<const char*, Json>>{
             {"add_split_path", {{"path", "/media/new"}}},
             {"add_sfx_path", {{"path", "/media/new"}, {"section", "sfx"}}},
             {"add_sfx_path", {{"path", "/media/new"}, {"section", "music"}}}}) {
        auto r = call(command, args);
        ASSERT_FALSE(r) << command;
        EXPECT_EQ(r.error(), "папок библиотеки больше 1000, новая не добавлена");
    }
    EXPECT_TRUE(call("add_sfx_path", {{"path", "/media/sfx 7"}, {"section", "sfx"}}));
    EXPECT_EQ(load_config().sfx_paths.size(), kMaxLibraryFolders);
    EXPECT_EQ(load_config().music_paths.size(), kMaxLibraryFolders);
    EXPECT_TRUE(load_config().split_paths.empty());
}

}  // namespace
}  // namespace cv::cmd
