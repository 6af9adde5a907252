#include "resolve/folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/config.h"
#include "core/log.h"
#include "core/test_fixtures.h"
#include "platform/process.h"
#include "testing/process_log.h"
#include "testing/resolve_mock/fake_resolve.h"

namespace cv::resolve {
namespace {

using cv::testing::FakeResolve;

using cv::testing::read_text;
using cv::testing::write_text;

using cv::testing::process_log;

TEST(ResolveFolders, PlaceFileWritesOnlyChangesAndLogsWhatItCannotWrite) {
    FakeResolve fake;
    fs::path target = fake.root / "Corvanta.fu";
    place_file(target, "one");
    auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(target, past);
    place_file(target, "one");
    EXPECT_EQ(fs::last_write_time(target), past);
    place_file(target, "two");
    EXPECT_EQ(read_text(target), "two");
    size_t before = read_text(process_log()).size();
    place_file(fake.root / "no/such/folder/bridge.lua", "x");
    std::string logged = read_text(process_log()).substr(before);
    EXPECT_NE(logged.find("davinci: не записать " +
                          (fake.root / "no/such/folder/bridge.lua").string() + ": "),
              std::string::npos)
        << logged;
}

TEST(ResolveFolders, LinuxLayoutFollowsTheOverrides) {
    FakeResolve fake;
    EXPECT_EQ(*fusion_dir(), fake.user_dir / "Fusion");
    EXPECT_EQ(*bridge_dir(), fake.user_dir / "Fusion/Scripts/Utility/Corvanta");
    EXPECT_EQ(*old_bridge_dir(), fake.user_dir / "Fusion/Scripts/Utility/CorvantaBridge_Old");
    EXPECT_EQ(*fusion_templates_dir(), fake.user_dir / "Fusion/Templates");
    EXPECT_EQ(*wi_plugin_dir(),
              fake.install_dir / "Workflow Integration Plugins/com.corvanta.studio");
    EXPECT_EQ(*wi_plugins_list_path(), fake.user_dir / "Preferences/.wipluginslist.conf");
    EXPECT_TRUE(is_davinci_present());
    fs::remove_all(fake.user_dir);
    EXPECT_FALSE(is_davinci_present());
}

TEST(ResolveFolders, NoHomeMeansNoFolder) {
    FakeResolve fake;
    cv::testing::ScopedEnv env{{"CV_RESOLVE_USER_DIR", std::nullopt}, {"HOME", std::nullopt}};
    EXPECT_FALSE(fusion_dir());
    EXPECT_EQ(bridge_dir().error(), "нет папки DaVinci Resolve");
    EXPECT_FALSE(is_davinci_present());
    env.set("HOME", "/home/editor");
    EXPECT_EQ(*fusion_dir(), fs::path("/home/editor/.local/share/DaVinciResolve/Fusion"));
}

TEST(ResolveFolders, TemplateKindsAndTheUsersTemplateFolder) {
    FakeResolve fake;
    struct Case {
        const char* kind;
        const char* folder;
    } cases[] = {{"titles", "Titles"},
                 {"TITLES", "Titles"},
                 {"Generators", "Generators"},
                 {"effects", "Effects"},
                 {"music", "Effects"}};
    for (const auto& c : cases) {
        EXPECT_EQ(*templates_kind_dir(c.kind),
                  fake.user_dir / "Fusion/Templates/Edit" / c.folder / "Corvanta Studio")
            << c.kind;
    }
    update_config(
        [&](Config& config) { config.resolve_templates_path = (fake.root / "tpl").string(); });
    EXPECT_EQ(*templates_kind_dir("titles"), fake.root / "tpl/Edit/Titles/Corvanta Studio");
    EXPECT_EQ(*fusion_templates_dir(), fake.user_dir / "Fusion/Templates")
        << "config not consulted";
}

TEST(ResolveFolders, TaskLineValue) {
    struct Case {
        Json args;
        std::string want;
    } cases[] = {
        {{{"t", "a\tb\r\nc\\n"}}, "a b\\nc\\n"},
        {{{"t", 5}}, ""},
        {{{"other", "x"}}, ""},
        {Json::array({"t"}), ""},
        {{{"t", "Привет"}}, "Привет"},
    };
    for (const auto& c : cases) EXPECT_EQ(task_line_value(c.args, "t"), c.want) << c.args.dump();
}

TEST(ResolveFolders, RemoveDirCounted) {
    FakeResolve fake;
    int32_t counter = 0;
    write_text(fake.root / "tree/a/b.txt", "x");
    write_text(fake.root / "file.txt", "x");
    remove_dir_counted(counter, fake.root / "tree");
    remove_dir_counted(counter, fake.root / "file.txt");
    remove_dir_counted(counter, fake.root / "nothing");
    EXPECT_EQ(counter, 2);
    EXPECT_FALSE(fs::exists(fake.root / "tree"));
    EXPECT_FALSE(fs::exists(fake.root / "file.txt"));
}

TEST(ResolveFolders, ListingFilters) {
    FakeResolve fake;
    fs::path dir = fake.root / "list";
    for (const char* name : {"Glow.setting", "Glow.SETTING", "a.setting.setting", ".setting",
                             "Pack.DRFX", "other.drfx.txt", "b.drfx"}) {
        write_text(dir / name, "x");
    }
    auto ids = scan_setting_files(dir);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"", "Glow", "a"}));
    auto packs = scan_drfx_files(dir);
    std::sort(packs.begin(), packs.end());
    EXPECT_EQ(packs, (std::vector<std::string>{"Pack.DRFX", "b.drfx"}));
    EXPECT_TRUE(scan_setting_files(fake.root / "missing").empty());
}

TEST(ResolvePresence, FindsTheRunningResolveAndItsHost) {
    FakeResolve fake;
    EXPECT_FALSE(find_resolve_process());
    EXPECT_FALSE(resolve_running());
    fake.start_process();
    ASSERT_TRUE(cv::testing::eventually([] { return find_resolve_process().has_value(); }));
    auto found = find_resolve_process();
    EXPECT_EQ(found->exe, fake.install_dir / "bin" / fake.exe_name);
    EXPECT_GT(found->start_time, 1600000000);
    EXPECT_TRUE(resolve_running());
    EXPECT_EQ(*fuscript_candidates(found->exe), fake.install_dir / "bin/fuscript");
    fake.stop_process();
    EXPECT_FALSE(resolve_running());
}

// A program named as Resolve's outside its installation is not Resolve, and
// the script host beside it is never run: only the installation's counts.
TEST(ResolvePresence, OnlyTheInstalledExecutableCounts) {
    FakeResolve fake;
    const fs::path elsewhere = fake.root / "tmp" / "bin";
    fs::create_directories(elsewhere);
    fs::copy_file("/bin/sleep", elsewhere / fake.exe_name);
    fs::permissions(elsewhere / fake.exe_name, fs::perms::owner_all);
    write_text(elsewhere / "fuscript", "#!/bin/sh\ntouch " + (fake.root / "ran").string() + "\n");
    fs::permissions(elsewhere / "fuscript", fs::perms::owner_all);
    platform::SpawnOptions o;
    o.argv = {(elsewhere / fake.exe_name).string(), "600"};
    o.pipe_stdout = o.pipe_stderr = false;
    auto impostor = platform::spawn_process(o);
    ASSERT_TRUE(impostor) << impostor.error();
    ASSERT_TRUE(cv::testing::eventually([&] {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(impostor->pid) + "/exe", ec) ==
               elsewhere / fake.exe_name;
    }));
    EXPECT_FALSE(find_resolve_process());
    EXPECT_EQ(resolve_state(), ResolveState::not_running);

    fake.start_process();
    ASSERT_TRUE(cv::testing::eventually([] { return resolve_running(); }));
    EXPECT_EQ(find_resolve_process()->exe, fake.install_dir / "bin" / fake.exe_name);
    EXPECT_EQ(find_resolve_process()->pid, fake.resolve_pid);
    platform::kill_process_tree(impostor->pid);
    platform::wait_process(impostor->pid);
    EXPECT_FALSE(fs::exists(fake.root / "ran"));
}

TEST(ResolvePresence, AnUnreadableProcessListIsUnknownAndShownAsNotRunning) {
    FakeResolve fake;
    fake.start_process();
    ASSERT_TRUE(cv::testing::eventually([] { return resolve_running(); }));
    set_resolve_process_finder_for_tests(
        [](const fs::path&) -> Result<std::optional<fs::path>> { return fail("EACCES"); });
    EXPECT_EQ(resolve_state(), ResolveState::unknown);
    EXPECT_FALSE(resolve_running());
    EXPECT_FALSE(find_resolve_process());
    set_resolve_process_finder_for_tests(nullptr);
    EXPECT_EQ(resolve_state(), ResolveState::running);
}

TEST(ResolvePresence, TheInstallationComesFromItsSettingsElseOptResolve) {
    FakeResolve fake;
    cv::testing::ScopedEnv env;
    env.set("CV_RESOLVE_EXE_NAME", "resolve");
    env.set("CV_RESOLVE_INSTALL_DIR", std::nullopt);
    env.set("RESOLVE_INSTALL_DIR", std::nullopt);
    EXPECT_EQ(resolve_executable(), "/opt/resolve/bin/resolve");
    env.set("RESOLVE_INSTALL_DIR", "/srv/Resolve 19");
    EXPECT_EQ(resolve_executable(), "/srv/Resolve 19/bin/resolve");
    env.set("CV_RESOLVE_INSTALL_DIR", (fake.install_dir).string());
    EXPECT_EQ(resolve_executable(), fake.install_dir / "bin" / "resolve");
}

TEST(ResolvePresence, HostCandidatesInOrder) {
    FakeResolve fake;
    fs::path base = fake.root / "inst";
    fs::path exe = base / "bin/resolve";
    write_text(exe, "x");
    EXPECT_FALSE(fuscript_candidates(exe));
    fs::create_directories(base / "libs/Fusion/fuscript");  // a folder does not count
    EXPECT_FALSE(fuscript_candidates(exe));
    write_text(base / "Libraries/Fusion/fuscript", "x");
    EXPECT_EQ(*fuscript_candidates(exe), base / "bin/../Libraries/Fusion/fuscript");
    write_text(base / "bin/fuscript", "x");
    EXPECT_EQ(*fuscript_candidates(exe), base / "bin/fuscript");
    EXPECT_FALSE(fuscript_candidates("resolve"));
}

}  // namespace
}  // namespace cv::resolve
