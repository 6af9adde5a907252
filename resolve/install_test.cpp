#include "resolve/install.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/config.h"
#include "core/folders.h"
#include "core/test_fixtures.h"
#include "resolve/folders.h"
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
    EXPECT_FALSE(fs::exists(fake.bridge_dir.parent_path() / "CorvantaBridge_Old"));
    EXPECT_FALSE(fs::exists(fake.bridge_dir / "base.comp"));

    std::vector<fs::path> files = {fake.bridge_dir / "bridge.lua",
                                   fake.fusion_dir / "Corvanta/autostart.lua",
                                   fake.fusion_dir / "Config/Corvanta.fu"};
    // Back-date every file: a rewrite would show as a new modification time.
    auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& f : files) fs::last_write_time(f, past);
    install_bridge_once();
    for (const auto& f : files) EXPECT_EQ(fs::last_write_time(f), past) << f;

    write_text(fake.bridge_dir / "bridge.lua", "-- edited by hand");
    install_bridge_once();
    EXPECT_EQ(read_text(fake.bridge_dir / "bridge.lua"), bridge_lua());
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

TEST_F(InstallTest, NoFusionFolderWritesNothing) {
    FakeResolve fake(Json::object(), /*with_fusion_folder=*/false);
    install_bridge_once();
    EXPECT_FALSE(fs::exists(fake.fusion_dir));
    EXPECT_FALSE(fs::exists(*wi_plugin_dir()));
}

// Resolve runs Workflow Integration plug-ins on Windows and macOS only: on
// Linux none is installed, the one an earlier version placed goes, and the
// page offers no automatic connection through it.
TEST_F(InstallTest, NoWorkflowIntegrationPluginOnLinux) {
    FakeResolve fake;
    install_bridge_once();
    EXPECT_FALSE(fs::exists(*wi_plugin_dir()));
    write_text(*wi_plugin_dir() / "manifest.xml", "<Id>com.corvanta.studio</Id>");
    write_text(*wi_plugin_dir() / "main.js", "// an earlier version's");
    install_bridge_once();
    EXPECT_FALSE(fs::exists(*wi_plugin_dir()));
    EXPECT_TRUE(fs::is_directory(wi_plugin_dir()->parent_path())) << "other plug-ins' folder stays";
    update_config([](Config& config) { config.ui_flags["lumbrookage_dev"] = true; });
    EXPECT_EQ(json::encode(wi_autoconnect_state()), R"({"available":false,"on":true})");
}

struct ListCase {
    const char* name;
    bool resolve_runs;
    std::optional<std::string> before;
    std::optional<std::string> after;  // none: no file
};

// The entry an earlier version added to Resolve's start-up list goes; the
// list is never made or added to.
TEST_F(InstallTest, PluginListUpkeep) {
    const ListCase cases[] = {
        {"no list: none made", false, std::nullopt, std::nullopt},
        {"removed, list deleted", false, "com.corvanta.studio\n\n", std::nullopt},
        {"removed, others kept", false, "x\ncom.corvanta.studio\ny", "x\n\ny\n\n"},
        {"others only: untouched", false, " a.one \r\n\nb.two\n", " a.one \r\n\nb.two\n"},
        {"Resolve running: wait", true, "com.corvanta.studio\n", "com.corvanta.studio\n"},
    };
    for (const auto& c : cases) {
        FakeResolve fake;
        install_bridge_once();
        if (c.resolve_runs) {
            fake.start_process();
            ASSERT_TRUE(cv::testing::eventually([] { return resolve_running(); }));
        }
        fs::path list = *wi_plugins_list_path();
        fs::create_directories(list.parent_path());
        if (c.before) write_text(list, *c.before);
        plugin_list_upkeep_pass();
        if (c.after) {
            EXPECT_EQ(read_text(list), *c.after) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(list)) << c.name;
        }
    }
}

}  // namespace
}  // namespace cv::resolve
