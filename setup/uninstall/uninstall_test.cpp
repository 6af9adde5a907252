#include "setup/uninstall/uninstall.h"

#include <gtest/gtest.h>

#include <set>

#include "core/owned_files.h"
#include "core/test_fixtures.h"
#include "platform/autostart.h"
#include "platform/registry.h"
#include "setup/installer/engine.h"

namespace {

using namespace cv::setup;
using cv::testing::write_text;
namespace fs = std::filesystem;

// An installed product in a temporary HOME, with what the program placed
// into DaVinci Resolve and some things of others beside it.
struct UninstallTest : ::testing::Test {
    cv::testing::TempDir home;
    fs::path resolve_user = home.path() / "resolve-user";
    fs::path resolve_install = home.path() / "resolve-install";
    cv::testing::ScopedEnv env{{"HOME", home.path().string()},
                               {"XDG_CONFIG_HOME", (home.path() / ".config").string()},
                               {"XDG_DATA_HOME", (home.path() / ".local/share").string()},
                               {"TMPDIR", (home.path() / "tmp").string()},
                               {"CV_RESOLVE_USER_DIR", resolve_user.string()},
                               {"CV_RESOLVE_INSTALL_DIR", resolve_install.string()},
                               {"CV_SETUP_TEST", std::nullopt}};
    std::string stream, info, uninstaller = "#!/bin/sh\n";
    fs::path dir = home.path() / "apps" / "Corvanta Studio";
    std::vector<std::string> messages;
    std::vector<std::vector<std::string>> stages;
    bool answer_yes = true;

    void SetUp() override {
        fs::create_directories(home.path() / "tmp");
        stream = *xz_compress(archive_files({{kProgramFile, 0755, "#!/bin/sh\n"},
                                             {"libcv_x11.so", 0755, "so"},
                                             {kIconFile, 0644, "png"},
                                             {"onnx/run.mjs", 0644, "js"},
                                             {"onnx/node_modules/rt/rt.so", 0644, "rt"}}));
        info = payload_info_text({"1.0.39", 30});
        set_payload_for_tests(PayloadImage{stream, info, uninstaller});
        set_engine_hooks_for_tests({});
        ASSERT_TRUE(run_install(dir.string(), Mode::install, {}));
        // As the program switches it on: written, then on its record.
        ASSERT_TRUE(cv::platform::write_autostart_entry(
            {"com.dravell.corvantastudio", "Corvanta Studio"}, dir / kProgramFile));
        ASSERT_TRUE(cv::record_owned_file(
            *cv::platform::autostart_entry_path("com.dravell.corvantastudio")));
        fs::path fusion = resolve_user / "Fusion";
        for (const char* f :
             {"Config/Corvanta.fu", "Corvanta/autostart.lua", "Scripts/Utility/Corvanta/bridge.lua",
              "Scripts/Utility/CorvantaBridge_Old/x.lua",
              "Templates/Edit/Effects/Corvanta Studio/a.setting",
              "Templates/Edit/Titles/Corvanta Studio/b.setting",
              "Templates/Edit/Generators/Corvanta Studio/c.setting",
              "Templates/Edit/Effects/Corvanta Color/Warm.setting",
              // Others' things stay, and so do the presets the user saved.
              "Templates/Edit/Titles/Corvanta Studio/User Presets/Мой титр.setting",
              "Templates/Edit/Effects/Corvanta Studio/User Presets/Мои/Glow.setting",
              "Config/Other.fu", "Scripts/Utility/Other/x.lua",
              "Templates/Edit/Effects/Other/a.setting"})
            write_text(fusion / f, "x");
        write_text(
            resolve_install / "Workflow Integration Plugins/com.corvanta.studio/manifest.xml", "x");
        write_text(resolve_install / "Workflow Integration Plugins/com.other/manifest.xml", "x");
        ASSERT_TRUE(
            cv::platform::registry_set(R"(Software\dravell\Other Product)",
                                       {"", cv::platform::RegistryValue::Type::sz, "keep", 0}));
        write_text(home.path() / ".local/share/applications/other.desktop", "[Desktop Entry]\n");
        // Exported LUTs are the user's.
        write_text(resolve_user / "LUT/Corvanta Studio/Look.cube", "x");

        set_message_box([this](const std::string& text, MessageKind) {
            messages.push_back(text);
            return answer_yes;
        });
        set_program_extra_files({"libcv_x11.so", "libcv_gio.so", kIconFile, "onnx/run.mjs",
                                 "onnx/node_modules/rt/rt.so"});
        set_own_path_for_tests((dir / kUninstallerFile).string());
        set_uninstall_sleep_for_tests([](int) {});
        set_stage_starter_for_tests([this](const std::string& program,
                                           const std::vector<std::string>& args,
                                           const std::string& cwd) {
            std::vector<std::string> v{program, cwd};
            v.insert(v.end(), args.begin(), args.end());
            stages.push_back(v);
            return true;
        });
    }
    void TearDown() override {
        set_payload_for_tests(std::nullopt);
        set_message_box({});
        set_own_path_for_tests("");
        set_stage_starter_for_tests({});
        set_uninstall_sleep_for_tests({});
    }

    std::set<std::string> tree() const {
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(home.path()))
            if (!e.is_directory()) out.insert(fs::relative(e.path(), home.path()).string());
        return out;
    }
};

TEST_F(UninstallTest, SilentRemovesExactlyTheListedItems) {
    ASSERT_EQ(uninstaller_main({"uninstall", "--dir", dir.string(), "/S"}), 0);
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(fs::exists(dir));
    const std::set<std::string> left = {
        ".config/corvanta/registry.ini",
        ".local/share/applications/other.desktop",
        "resolve-user/Fusion/Config/Other.fu",
        "resolve-user/Fusion/Scripts/Utility/Other/x.lua",
        "resolve-user/Fusion/Templates/Edit/Effects/Other/a.setting",
        "resolve-user/Fusion/Templates/Edit/Titles/Corvanta Studio/User Presets/Мой титр.setting",
        "resolve-user/Fusion/Templates/Edit/Effects/Corvanta Studio/User Presets/Мои/Glow.setting",
        "resolve-install/Workflow Integration Plugins/com.other/manifest.xml",
        "resolve-user/LUT/Corvanta Studio/Look.cube",
    };
    EXPECT_EQ(tree(), left);
    EXPECT_FALSE(cv::platform::registry_open(kUninstallKey));
    EXPECT_FALSE(cv::platform::registry_open(kAppKey));
    // The other product's key keeps "Software\dravell" above it.
    EXPECT_EQ(cv::platform::registry_get_sz(R"(Software\dravell\Other Product)", ""), "keep");
}

TEST_F(UninstallTest, NoChangesNothing) {
    const auto before = tree();
    answer_yes = false;
    ASSERT_EQ(uninstaller_main({"uninstall", "--dir", dir.string()}), 0);
    EXPECT_EQ(messages, std::vector<std::string>{kConfirmText});
    EXPECT_EQ(tree(), before);
}

// A command line it does not understand ends the uninstaller before it asks
// or removes anything; --help only prints.
TEST_F(UninstallTest, UnknownOptionsAndHelpRemoveNothing) {
    write_text(dir / kUninstallerFile, "the uninstaller's own bytes");
    const auto before = tree();
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"uninstall", "--help"}, 0},
        {{"uninstall", "--silent"}, 2},
        {{"uninstall", "--dir"}, 2},
        {{"uninstall", "--DIR", dir.string(), "/S"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(uninstaller_main(c.args), c.status);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (c.status == 0)
            EXPECT_NE(out.find("/S"), std::string::npos) << out;
        else
            EXPECT_NE(err.find(c.args[1]), std::string::npos) << err;
    }
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(stages.empty());
    EXPECT_EQ(tree(), before);
}

TEST_F(UninstallTest, ConfirmedRunSaysItIsDone) {
    ASSERT_EQ(uninstaller_main({"uninstall", "--dir", dir.string()}), 0);
    EXPECT_EQ(messages, (std::vector<std::string>{kConfirmText, kRemovedText}));
    EXPECT_FALSE(fs::exists(dir / kProgramFile));
}

TEST_F(UninstallTest, FirstStageHandsOverToItsCopy) {
    write_text(dir / kUninstallerFile, "the uninstaller's own bytes");
    struct Case {
        std::vector<std::string> args;
        bool silent;
    };
    const Case cases[] = {
        {{"uninstall"}, false},
        {{"uninstall", "/s"}, true},
    };
    for (const auto& c : cases) {
        stages.clear();
        ASSERT_EQ(uninstaller_main(c.args), 0);
        ASSERT_EQ(stages.size(), 1u);
        fs::path stage =
            home.path() / "tmp" / ("CorvantaStudioUninstall_" + std::to_string(::getpid()));
        std::vector<std::string> want{(stage / kUninstallerFile).string(), stage.string(), "--dir",
                                      dir.string()};
        if (c.silent) want.push_back("/S");
        EXPECT_EQ(stages[0], want);
        EXPECT_EQ(cv::testing::read_text(stage / kUninstallerFile), "the uninstaller's own bytes");
    }
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(fs::exists(dir / kProgramFile));  // the first stage removes nothing
}

TEST_F(UninstallTest, AFailedHandOverCarriesOnButKeepsItsOwnFile) {
    set_stage_starter_for_tests([](const std::string&, const std::vector<std::string>&,
                                   const std::string&) { return false; });
    ASSERT_EQ(uninstaller_main({"uninstall", "/S"}), 0);
    EXPECT_FALSE(fs::exists(dir / kProgramFile));
    EXPECT_TRUE(fs::exists(dir / kUninstallerFile));
    EXPECT_FALSE(cv::platform::registry_open(kAppKey));
}

TEST_F(UninstallTest, AForeignFileKeepsTheFolder) {
    write_text(dir / "corvanta_studio.part", "left by an interrupted install");
    write_text(dir / "onnx" / "mine.txt", "the user's");
    ASSERT_EQ(uninstaller_main({"uninstall", "--dir", dir.string(), "/S"}), 0);
    EXPECT_FALSE(fs::exists(dir / kProgramFile));
    EXPECT_FALSE(fs::exists(dir / kUninstallerFile));
    EXPECT_TRUE(fs::exists(dir / "corvanta_studio.part"));
    // The program's folder keeps only what is not the program's.
    EXPECT_TRUE(fs::exists(dir / "onnx" / "mine.txt"));
    EXPECT_FALSE(fs::exists(dir / "onnx" / "node_modules"));
}

TEST_F(UninstallTest, WhatIsLeftEmptyGoesAndTheUsersFilesStay) {
    // No other product's key: the record's file and its folder go.
    ASSERT_TRUE(cv::platform::registry_delete_tree(R"(Software\dravell\Other Product)"));
    fs::remove(resolve_user / "LUT/Corvanta Studio/Look.cube");
    write_text(resolve_user / "LUT/Mine.cube", "x");
    ASSERT_EQ(uninstaller_main({"uninstall", "--dir", dir.string(), "/S"}), 0);
    EXPECT_FALSE(fs::exists(home.path() / ".config/corvanta"));
    EXPECT_TRUE(fs::exists(home.path() / ".config"));
    EXPECT_FALSE(fs::exists(resolve_user / "LUT/Corvanta Studio"));
    EXPECT_TRUE(fs::exists(resolve_user / "LUT/Mine.cube"));
    EXPECT_FALSE(fs::exists(resolve_user / "Fusion/Templates/Edit/Effects/Corvanta Color"));
}

// What the program wrote into shared places goes as its record lists it:
// a file still as written, the folders it made once empty; a recorded file
// the user changed since, a file of the same name and bytes the program
// never wrote, and the fonts installed through it (projects use them) stay.
// The update's installers and the installer's own folder go too.
TEST_F(UninstallTest, TheRecordOfTheProgramsFilesSaysWhatGoes) {
    const fs::path fonts = home.path() / ".local/share/fonts";
    ASSERT_TRUE(cv::make_owned_folders(fonts / "Corvanta"));
    ASSERT_TRUE(cv::write_owned_file(fonts / "Corvanta" / "Ours.ttf", "font"));
    ASSERT_TRUE(cv::write_owned_file(fonts / "Edited.ttf", "font"));
    write_text(fonts / "Edited.ttf", "the user's edit");
    write_text(fonts / "Same.ttf", "font");  // the user's, same bytes as ours
    const fs::path scripts = resolve_user / "Fusion/Scripts/Utility/Corvanta";
    ASSERT_TRUE(cv::make_owned_folders(scripts));
    ASSERT_TRUE(cv::write_owned_file(scripts / "kick.lua", "-- ours"));
    const fs::path presets =
        resolve_user / "Fusion/Templates/Edit/Effects/Corvanta Studio/User Presets";
    ASSERT_TRUE(cv::write_owned_file(presets / "Program.setting", "{ program }"));
    const fs::path update = home.path() / "tmp" / "CorvantaStudioUpdate";
    write_text(update / "Corvanta Studio Setup 1.0.40", "installer");
    write_text(update / "error.txt", "x");
    write_text(home.path() / ".config/com.dravell.corvantastudio.setup/webview.json", "{}");
    write_text(home.path() / ".cache/Microsoft/DeveloperTools/.onnxruntime/deviceid", "id");
    write_text(home.path() / ".cache/Microsoft/DeveloperTools/.onnxruntime/onnxruntime.db", "db");

    ASSERT_EQ(uninstaller_main({"uninstall", "--dir", dir.string(), "/S"}), 0);
    EXPECT_EQ(cv::testing::read_text(fonts / "Corvanta" / "Ours.ttf"), "font");
    EXPECT_FALSE(fs::exists(scripts));
    EXPECT_EQ(cv::testing::read_text(fonts / "Edited.ttf"), "the user's edit");
    EXPECT_EQ(cv::testing::read_text(fonts / "Same.ttf"), "font");
    EXPECT_FALSE(fs::exists(presets / "Program.setting"));
    EXPECT_FALSE(fs::exists(update));
    EXPECT_FALSE(fs::exists(home.path() / ".config/com.dravell.corvantastudio.setup"));
    EXPECT_FALSE(fs::exists(home.path() / ".config/autostart/com.dravell.corvantastudio.desktop"));
    EXPECT_FALSE(fs::exists(home.path() / ".cache/Microsoft"));
    // A record with what stayed on it, for a later look.
    EXPECT_EQ(cv::load_owned_record().files.size(), 2u);
}

TEST_F(UninstallTest, TheSecondStageTakesItsOwnCopyAlong) {
    const fs::path stage = home.path() / "tmp" / "CorvantaStudioUninstall_4242";
    struct Case {
        fs::path self;
        bool goes;
    };
    const Case cases[] = {
        {stage / kUninstallerFile, true},
        // Not a stage folder of ours: nothing there is touched.
        {home.path() / "tmp" / "elsewhere" / kUninstallerFile, false},
        {home.path() / "CorvantaStudioUninstall_1" / kUninstallerFile, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.self.string());
        ASSERT_TRUE(run_install(dir.string(), Mode::install, {}));
        write_text(c.self, "copy");
        set_own_path_for_tests(c.self.string());
        ASSERT_EQ(uninstaller_main({"uninstall", "--dir", dir.string(), "/S"}), 0);
        EXPECT_FALSE(fs::exists(dir));
        EXPECT_EQ(fs::exists(c.self), !c.goes);
        EXPECT_EQ(fs::exists(c.self.parent_path()), !c.goes);
    }
}

}  // namespace
