// The effects, presets and plug-in rows as the dispatcher calls them: names,
// kinds, argument errors and replies.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "commands/row_test_support.h"
#include "core/test_fixtures.h"
#include "effects/presets.h"

namespace cv::cmd {
namespace {

namespace fs = std::filesystem;

class EffectsRows : public ::testing::Test {
  protected:
    fs::path app() { return tmp / "roaming" / "com.dravell.corvantastudio"; }
    cv::testing::TempDir tmp;
    cv::testing::ScopedEnv env{{"APPDATA", (tmp / "roaming").string()},
                               {"LOCALAPPDATA", (tmp / "local").string()},
                               {"HOME", (tmp / "home").string()},
                               {"CV_RESOLVE_USER_DIR", (tmp / "resolve").string()},
                               {"XDG_CONFIG_HOME", std::nullopt}};
};

TEST(EffectsRowsTable, NamesAndKinds) {
    const std::map<std::string, Kind> expected = {
        {"get_library", Kind::sync},
        {"get_previews_path", Kind::sync},
        {"set_effect_enabled", Kind::sync},
        {"get_disabled_effects", Kind::sync},
        {"get_installed_effect_ids", Kind::sync},
        {"get_effect_code", Kind::sync},
        {"is_vault_ready", Kind::sync},
        {"apply_pending_changes", Kind::async},
        {"sync_effects", Kind::async},
        {"uninstall_effects_from_resolve", Kind::async},
        {"get_my_presets", Kind::async},
        {"save_my_preset", Kind::async},
        {"log_preset_use", Kind::async},
        {"rename_my_preset", Kind::async},
        {"update_my_preset", Kind::async},
        {"delete_my_preset", Kind::async},
        {"set_custom_preset_installed", Kind::async},
        {"get_preset_folders", Kind::sync},
        {"create_preset_folder", Kind::sync},
        {"delete_preset_folder", Kind::async},
        {"install_custom_preset_to_davinci", Kind::async},
        {"sync_presets_cloud", Kind::async},
        {"get_installed_plugins", Kind::sync},
        {"set_plugin_enabled", Kind::sync},
        {"scan_installed_drfx", Kind::async},
        {"install_plugin_from_url", Kind::async},
        {"get_plugins", Kind::async},
        {"get_my_plugins", Kind::async},
        {"plugins_feed", Kind::async},
    };
    expect_row_kinds(expected);
}

// A save once parsed and wrote the whole store on the command thread: with
// twelve large presets a get_ui_zoom sent meanwhile waited 12 s. Now the
// store's calls run off it: with the store held by this test, a save is
// under way and a get_ui_zoom sent after it answers; the calls then take
// effect in the order they were sent.
TEST_F(EffectsRows, TheStoreNeverHoldsTheCommandThreadAndKeepsTheOrder) {
    std::vector<std::shared_future<Reply>> replies;
    auto send = [&](std::string name, Json args) {
        auto answer = std::make_shared<std::promise<Reply>>();
        replies.push_back(answer->get_future().share());
        dispatch_command(Call{std::move(name), "main", std::move(args)},
                         [answer](Reply r) { answer->set_value(std::move(r)); });
    };
    const Json preset = {{"name", "Glow"},
                         {"description", ""},
                         {"folder", "F"},
                         {"presetType", "titles"},
                         {"code", "A = Blur {}"}};
    std::unique_lock held(effects::presets_lock());
    auto zoom = cv::testing::answer_within<bool>(std::chrono::seconds(60), [&] {
        send("save_my_preset", preset);
        // Its folder's deletion takes the saved preset out of the folder
        // only when it comes second, as it was sent.
        send("delete_preset_folder", {{"name", "F"}});
        auto answer = std::make_shared<std::promise<Reply>>();
        auto got = answer->get_future();
        dispatch_command(Call{"get_ui_zoom", "main", Json::object()},
                         [answer](Reply r) { answer->set_value(std::move(r)); });
        auto r = got.get();
        return r && r->is_number();
    });
    EXPECT_EQ(zoom, true);
    EXPECT_EQ(replies[0].wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    held.unlock();
    ASSERT_TRUE(replies[0].get() && replies[1].get());
    send("get_my_presets", Json::object());
    auto listed = replies[2].get();
    ASSERT_TRUE(listed) << listed.error();
    const Json list = json::is_written(*listed) ? json::expand(*listed) : *listed;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "Glow");
    EXPECT_EQ(list[0]["folder"], "");
}

TEST_F(EffectsRows, ArgumentErrors) {
    const std::vector<std::pair<std::string, Json>> cases = {
        {"get_library", Json::object()},
        {"get_library", {{"aiEnabled", "yes"}}},
        {"set_effect_enabled", {{"effectId", "a"}}},
        {"get_effect_code", {{"effectId", 5}}},
        {"save_my_preset", {{"name", "n"}, {"description", ""}, {"folder", "f"}, {"code", "c"}}},
        {"update_my_preset",
         {{"id", "p"},
          {"newName", ""},
          {"newDescription", ""},
          {"newFolder", ""},
          {"newCode", ""}}},
        {"set_custom_preset_installed", {{"id", "p"}, {"installed", 1}}},
        {"sync_presets_cloud", Json::object()},
        {"sync_effects", {{"email", nullptr}}},
        {"set_plugin_enabled", {{"pluginId", 1.0}, {"enabled", true}}},
        {"set_plugin_enabled", {{"pluginId", "1"}, {"enabled", true}}},
        {"install_plugin_from_url", {{"pluginId", 1}, {"version", "1"}}},
        {"get_my_plugins", Json::object()},
        {"plugins_feed", {{"lang", 1}}},
    };
    for (const auto& [name, args] : cases) {
        auto r = call(name, args);
        ASSERT_FALSE(r) << name << " " << json::dump(args);
        EXPECT_TRUE(r.error().starts_with("invalid args `")) << r.error();
    }
    EXPECT_EQ(call("get_library", Json::object()).error(),
              "invalid args `aiEnabled` for command `get_library`: command get_library missing "
              "required key aiEnabled");
}

TEST_F(EffectsRows, Replies) {
    EXPECT_EQ(*call("get_library", {{"aiEnabled", true}}), Json::array());
    EXPECT_EQ(*call("get_previews_path"), (app() / "previews").string());
    EXPECT_EQ(*call("set_effect_enabled", {{"effectId", "fx"}, {"enabled", false}}), Json(false));
    EXPECT_EQ(json::dump(*call("get_disabled_effects")), R"(["fx"])");
    EXPECT_EQ(call("get_effect_code", {{"effectId", "../x"}}).error(), "Неверный id эффекта");
    EXPECT_EQ(*call("is_vault_ready"), Json(false));
    EXPECT_EQ(*call("apply_pending_changes"), Json(0));
    EXPECT_EQ(*call("sync_effects", {{"email", "a@b"}}), Json("effects off"));
    EXPECT_EQ(*call("uninstall_effects_from_resolve"), Json(nullptr));

    auto id = call("save_my_preset", {{"name", "Glow"},
                                      {"description", ""},
                                      {"folder", "F"},
                                      {"presetType", "titles"},
                                      {"code", "A = Blur {}"}});
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(id->is_string());
    const Json presets = *call("get_my_presets");
    ASSERT_EQ(presets.size(), 1u);
    std::vector<std::string> keys;
    for (auto it = presets[0].begin(); it != presets[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "folder", "preset_type",
                                              "code", "created_at", "installed", "use_count",
                                              "last_used_ts"}));
    EXPECT_EQ(*call("log_preset_use", {{"id", *id}}), Json(nullptr));
    EXPECT_EQ(call("set_custom_preset_installed", {{"id", "none"}, {"installed", true}}).error(),
              "Пресет не найден");
    EXPECT_EQ(*call("create_preset_folder", {{"name", "F"}}), Json(nullptr));
    EXPECT_EQ(json::dump(*call("get_preset_folders")), R"(["F"])");
    EXPECT_EQ(*call("install_custom_preset_to_davinci",
                    {{"name", "Glow"}, {"presetType", "titles"}, {"code", "A = Blur {}"}}),
              Json(nullptr));
    EXPECT_TRUE(fs::exists(tmp / "resolve" / "Fusion" / "Templates" / "Edit" / "Titles" /
                           "Corvanta Studio" / "User Presets" / "Glow.setting"));
    EXPECT_EQ(*call("delete_preset_folder", {{"name", "F"}}), Json(nullptr));
    // Switched on by its id: the preset has a file of its own in DaVinci.
    EXPECT_EQ(*call("set_custom_preset_installed", {{"id", *id}, {"installed", true}}),
              Json(nullptr));
    // The preset stays, without a folder, and is in DaVinci as its file is.
    const Json after = *call("get_my_presets");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["folder"], "");
    EXPECT_EQ(after[0]["installed"], true);

    EXPECT_EQ(*call("get_installed_plugins"), Json::object());
    EXPECT_EQ(*call("scan_installed_drfx"), Json::array());
    EXPECT_EQ(call("set_plugin_enabled", {{"pluginId", 42}, {"enabled", false}}).error(),
              "Плагин не установлен через приложение");
    EXPECT_EQ(
        call("install_plugin_from_url",
             {{"pluginId", 42}, {"version", "1"}, {"archiveUrl", "http://evil.example/a.zip"}})
            .error(),
        "Неверная ссылка на архив плагина");
}

}  // namespace
}  // namespace cv::cmd
