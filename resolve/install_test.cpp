#include "resolve/install.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/config.h"
#include "core/folders.h"
#include "core/test_fixtures.h"
#include "platform/process.h"
#include "resolve/folders.h"
#include "resolve/plugin_bridge.h"
#include "resolve/plugin_files.h"
#include "resolve/scripts.h"
#include "testing/resolve_mock/fake_resolve.h"

namespace cv::resolve {
namespace {

using cv::testing::FakeResolve;

using cv::testing::read_text;
using cv::testing::write_text;

struct InstallTest : ::testing::Test {};

TEST_F(InstallTest, PlacesTheScriptsAndASecondRunWritesNothing) {
    FakeResolve fake;
    write_text(fake.bridge_dir.parent_path() / "CorvantaBridge_Old/bridge.lua", "old");
    write_text(fake.bridge_dir / "base.comp", "comp");
    install_bridge_once();
    EXPECT_EQ(read_text(fake.bridge_dir / "bridge.lua"), bridge_lua());
    EXPECT_EQ(read_text(fake.fusion_dir / "Corvanta/autostart.lua"), autostart_lua());
    EXPECT_EQ(read_text(fake.fusion_dir / "Config/Corvanta.fu"), corvanta_fu());
    for (const auto& f : wi_plugin_files())
        EXPECT_EQ(read_text(*wi_plugin_dir() / f.name), f.bytes) << f.name;
    EXPECT_FALSE(fs::exists(fake.bridge_dir.parent_path() / "CorvantaBridge_Old"));
    EXPECT_FALSE(fs::exists(fake.bridge_dir / "base.comp"));

    std::vector<fs::path> files = {fake.bridge_dir / "bridge.lua",
                                   fake.fusion_dir / "Corvanta/autostart.lua",
                                   fake.fusion_dir / "Config/Corvanta.fu"};
    for (const auto& f : wi_plugin_files()) files.push_back(*wi_plugin_dir() / f.name);
    // Back-date every file: a rewrite would show as a new modification time.
    auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& f : files) fs::last_write_time(f, past);
    install_bridge_once();
    for (const auto& f : files) EXPECT_EQ(fs::last_write_time(f), past) << f;

    write_text(fake.bridge_dir / "bridge.lua", "-- edited by hand");
    write_text(*wi_plugin_dir() / "main.js", "// edited by hand");
    install_bridge_once();
    EXPECT_EQ(read_text(fake.bridge_dir / "bridge.lua"), bridge_lua());
    EXPECT_EQ(read_text(*wi_plugin_dir() / "main.js"), wi_plugin_files()[2].bytes);
}

// A start refreshes what the program placed among the templates; the
// presets the user saved into DaVinci are theirs and stay.
TEST_F(InstallTest, AStartKeepsTheUsersPresets) {
    FakeResolve fake;
    for (const char* kind : {"effects", "generators", "titles"}) {
        write_text(*templates_kind_dir(kind) / kUserPresetsFolder / "Glow.setting", "{ mine }");
        write_text(*templates_kind_dir(kind) / kUserPresetsFolder / "Folder" / "Deep.setting",
                   "{ deep }");
        write_text(*templates_kind_dir(kind) / "Program Effect.setting", "{ ours }");
        write_text(*templates_kind_dir(kind) / "Pack" / "x.setting", "{ ours }");
    }
    write_text(fake.fusion_dir / "Templates/Edit/Effects/Other/keep.setting", "{ not ours }");
    install_bridge_once();
    for (const char* kind : {"effects", "generators", "titles"}) {
        const fs::path dir = *templates_kind_dir(kind);
        EXPECT_EQ(read_text(dir / kUserPresetsFolder / "Glow.setting"), "{ mine }") << kind;
        EXPECT_EQ(read_text(dir / kUserPresetsFolder / "Folder" / "Deep.setting"), "{ deep }");
        EXPECT_FALSE(fs::exists(dir / "Program Effect.setting")) << kind;
        EXPECT_FALSE(fs::exists(dir / "Pack")) << kind;
    }
    EXPECT_TRUE(fs::exists(fake.fusion_dir / "Templates/Edit/Effects/Other/keep.setting"));
    // A kind folder with nothing of the user's goes whole.
    fs::remove_all(*templates_kind_dir("titles") / kUserPresetsFolder);
    write_text(*templates_kind_dir("titles") / "Program Title.setting", "{ ours }");
    install_bridge_once();
    EXPECT_FALSE(fs::exists(*templates_kind_dir("titles")));
}

TEST_F(InstallTest, NoFusionFolderWritesOnlyThePlugin) {
    FakeResolve fake(Json::object(), /*with_fusion_folder=*/false);
    install_bridge_once();
    EXPECT_FALSE(fs::exists(fake.fusion_dir));
    EXPECT_TRUE(fs::exists(*wi_plugin_dir() / "main.js"));
}

// The user's Resolve installation holds the vendor module in its developer
// examples; a stand-in file that the plug-in's Node test host loads as its
// mock of the module.
constexpr std::string_view kStandInModule = "CV stand-in for WorkflowIntegration.node\n";

fs::path example_module(const FakeResolve& fake) {
    return fake.install_dir / "Developer/Workflow Integrations/Examples/SamplePlugin" /
           "WorkflowIntegration.node";
}

// Starts the installed plug-in under its Node test host and answers its
// "cv:info" reply; none when Node is not there.
std::optional<Json> installed_plugin_info() {
    const char* source = std::getenv("CV_SOURCE_DIR");
    if (!source) return std::nullopt;
    platform::SpawnOptions options;
    options.argv = {"node", (fs::path(source) / "resolve/plugin_test/harness.js").string(),
                    wi_plugin_dir()->string(), "info"};
    options.env_unset = {"CV_TEST_RESOLVE", "CV_TEST_CALLS"};
    auto run = platform::run_process(options, std::chrono::seconds(60));
    if (!run || run->exit_code != 0) return std::nullopt;
    return Json::parse(run->out, nullptr, false);
}

TEST_F(InstallTest, TheVendorModuleComesFromTheUsersResolve) {
    FakeResolve fake;
    write_text(example_module(fake), kStandInModule);
    install_bridge_once();
    fs::path placed = *wi_plugin_dir() / "WorkflowIntegration.node";
    EXPECT_EQ(read_text(placed), kStandInModule);
    auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(placed, past);
    install_bridge_once();
    EXPECT_EQ(fs::last_write_time(placed), past) << "an equal module is not rewritten";

    auto info = installed_plugin_info();
    ASSERT_TRUE(info && info->is_object()) << "the installed plug-in did not start under Node";
    EXPECT_EQ((*info)["error"], "");
    EXPECT_EQ((*info)["resolve"], true);
    EXPECT_GT((*info)["port"].get<int>(), 0);

    // The setting names another module (a file or its folder).
    write_text(fake.root / "elsewhere/WorkflowIntegration.node",
               "CV stand-in for WorkflowIntegration.node v2");
    update_config(
        [&](Config& c) { c.resolve_wi_module_path = (fake.root / "elsewhere").string(); });
    install_bridge_once();
    EXPECT_EQ(read_text(placed), "CV stand-in for WorkflowIntegration.node v2");
}

TEST_F(InstallTest, WithoutTheVendorModuleThePluginSaysSoAndTheBridgeIsOffline) {
    FakeResolve fake;
    install_bridge_once();
    EXPECT_TRUE(fs::exists(*wi_plugin_dir() / "main.js"));
    EXPECT_FALSE(fs::exists(*wi_plugin_dir() / "WorkflowIntegration.node"));

    auto info = installed_plugin_info();
    ASSERT_TRUE(info && info->is_object()) << "the plug-in must not crash at load";
    EXPECT_NE((*info)["error"].get<std::string>().find("нет модуля WorkflowIntegration.node"),
              std::string::npos)
        << info->dump();
    EXPECT_EQ((*info)["port"], 0);
    EXPECT_EQ(resolve_bridge(app_data_dir(), "/now", std::nullopt).error(), "offline");
}

struct ListCase {
    const char* name;
    bool dev;
    bool off;
    bool resolve_runs;
    std::optional<std::string> before;
    std::optional<std::string> after;  // none: no file
};

TEST_F(InstallTest, PluginListUpkeep) {
    const ListCase cases[] = {
        {"dev flag off: untouched", false, false, false, std::nullopt, std::nullopt},
        {"added to a missing list", true, false, false, std::nullopt, "com.corvanta.studio\n\n"},
        {"Resolve running: wait", true, false, true, std::nullopt, std::nullopt},
        {"others kept, trimmed, in order", true, false, false, " a.one \r\n\n\nb.two\n",
         "a.one\n\nb.two\n\ncom.corvanta.studio\n\n"},
        {"already there", true, false, false, "com.corvanta.studio\n", "com.corvanta.studio\n"},
        {"removed, list deleted", true, true, false, "com.corvanta.studio\n\n", std::nullopt},
        {"removed, others kept", true, true, false, "x\ncom.corvanta.studio\ny", "x\n\ny\n\n"},
    };
    for (const auto& c : cases) {
        FakeResolve fake;
        install_bridge_once();
        if (c.resolve_runs) {
            fake.start_process();
            ASSERT_TRUE(cv::testing::eventually([] { return resolve_running(); }));
        }
        update_config([&](Config& config) {
            config.ui_flags["lumbrookage_dev"] = c.dev;
            if (c.off) config.ui_flags["wi_autoconnect_off"] = true;
        });
        fs::path list = *wi_plugins_list_path();
        fs::create_directories(list.parent_path());
        if (c.before) write_text(list, *c.before);
        plugin_list_upkeep_pass();
        if (c.after) {
            EXPECT_EQ(read_text(list), *c.after) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(list)) << c.name;
        }
        auto state = wi_autoconnect_state();
        EXPECT_EQ(state.available, c.dev) << c.name;
        EXPECT_EQ(state.on, !c.off) << c.name;
    }
}

TEST_F(InstallTest, NoListWithoutThePluginInPlace) {
    FakeResolve fake;
    install_bridge_once();
    fs::remove(*wi_plugin_dir() / "manifest.xml");
    update_config([](Config& config) { config.ui_flags["lumbrookage_dev"] = true; });
    fs::create_directories(wi_plugins_list_path()->parent_path());
    plugin_list_upkeep_pass();
    EXPECT_FALSE(fs::exists(*wi_plugins_list_path()));
    EXPECT_EQ(json::encode(wi_autoconnect_state()), R"({"available":true,"on":true})");
}

}  // namespace
}  // namespace cv::resolve
