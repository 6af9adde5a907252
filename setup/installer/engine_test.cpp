#include "setup/installer/engine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "core/test_fixtures.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace {

using namespace cv::setup;
using cv::testing::read_text;
using cv::testing::write_text;

constexpr const char* kNewProgram = "#!/bin/sh\necho new program \"$@\"\n";

// A whole payload in memory: the program, one module, the icon.
struct FakePayload {
    std::string stream, info, uninstaller = "#!/bin/sh\necho uninstaller\n";
    explicit FakePayload(uint64_t exe_bytes_override = UINT64_MAX) {
        std::string archive = archive_files({{kProgramFile, 0755, kNewProgram},
                                             {"libcv_sample.so", 0755, std::string(50000, 's')},
                                             {kIconFile, 0644, "PNG"}});
        stream = *xz_compress(archive);
        info = payload_info_text(
            {"1.0.39", exe_bytes_override == UINT64_MAX ? archive.size() : exe_bytes_override});
    }
    PayloadImage image() const { return {stream, info, uninstaller}; }
};

struct EngineTest : ::testing::Test {
    cv::testing::TempDir home;
    cv::testing::ScopedEnv env{{"HOME", home.path().string()},
                               {"XDG_CONFIG_HOME", (home.path() / ".config").string()},
                               {"XDG_DATA_HOME", (home.path() / ".local/share").string()},
                               {"LOCALAPPDATA", std::nullopt},
                               {"APPDATA", std::nullopt},
                               {"CV_SETUP_TEST", std::nullopt}};
    FakePayload payload;
    std::vector<double> reports;
    std::vector<std::chrono::milliseconds> pauses;

    void SetUp() override {
        set_payload_for_tests(payload.image());
        EngineHooks h;
        h.sleep = [this](std::chrono::milliseconds ms) { pauses.push_back(ms); };
        set_engine_hooks_for_tests(h);
    }
    void TearDown() override {
        set_payload_for_tests(std::nullopt);
        set_engine_hooks_for_tests({});
    }
    std::string folder() const { return (home.path() / "apps" / "Corvanta Studio").string(); }
    cv::Status install(const std::string& dir, Mode mode = Mode::install) {
        return run_install(dir, mode, [this](double f) { reports.push_back(f); });
    }
    std::vector<std::pair<std::string, std::string>> uninstall_values() {
        std::vector<std::pair<std::string, std::string>> out;
        auto k = cv::platform::registry_open(kUninstallKey);
        if (!k) return out;
        for (const auto& v : k->values)
            out.emplace_back(v.name, v.type == cv::platform::RegistryValue::Type::sz
                                         ? v.text
                                         : "dword:" + std::to_string(v.number));
        return out;
    }
};

bool desktop_file_valid(const std::filesystem::path& p, std::string* output) {
    std::string cmd = "desktop-file-validate '" + p.string() + "' 2>&1";
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return false;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) output->append(buf, n);
    return ::pclose(f) == 0 && output->empty();
}

TEST_F(EngineTest, FirstInstallPutsEverythingInPlace) {
    ASSERT_TRUE(install(folder()));
    namespace fs = std::filesystem;
    const fs::path dir = folder();
    EXPECT_EQ(read_text(dir / kProgramFile), kNewProgram);
    EXPECT_EQ(read_text(dir / "libcv_sample.so"), std::string(50000, 's'));
    EXPECT_EQ(read_text(dir / kUninstallerFile), payload.uninstaller);
    EXPECT_EQ(fs::status(dir / kProgramFile).permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    EXPECT_EQ(fs::status(dir / kUninstallerFile).permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_FALSE(e.path().string().ends_with(".part")) << e.path();
    EXPECT_TRUE(pauses.empty());  // nothing ran: no waits

    // Both entries exist, start the program in its folder and validate.
    for (auto link : {start_menu_entry_path(), desktop_link_path()}) {
        ASSERT_TRUE(link);
        std::string text = read_text(*link);
        EXPECT_NE(text.find("Exec=\"" + (dir / kProgramFile).string() + "\"\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find("Path=" + dir.string() + "\n"), std::string::npos);
        EXPECT_NE(text.find("Icon=" + (dir / kIconFile).string() + "\n"), std::string::npos);
        std::string out;
        EXPECT_TRUE(desktop_file_valid(*link, &out)) << out;
    }
    EXPECT_EQ(start_menu_entry_path()->parent_path(), home.path() / ".local/share/applications");

    // The key values, in their order.
    EXPECT_EQ(cv::platform::registry_get_sz(kAppKey, ""), folder());
    const std::string uninstall = "\"" + (dir / kUninstallerFile).string() + "\"";
    const uint64_t size = (std::stoull(payload.info.substr(payload.info.find("exe_bytes") + 11)) +
                           payload.uninstaller.size()) >>
                          10;
    const std::vector<std::pair<std::string, std::string>> want = {
        {"DisplayName", "Corvanta Studio"},
        {"DisplayIcon", (dir / kIconFile).string()},
        {"DisplayVersion", "1.0.39"},
        {"Publisher", "Corvanta"},
        {"URLInfoAbout", kProductUrl},
        {"InstallLocation", folder()},
        {"UninstallString", uninstall},
        {"QuietUninstallString", uninstall + " /S"},
        {"EstimatedSize", "dword:" + std::to_string(size)},
        {"NoModify", "dword:1"},
        {"NoRepair", "dword:1"},
    };
    EXPECT_EQ(uninstall_values(), want);

    // Progress rises and ends at 1.0.
    ASSERT_GE(reports.size(), 4u);
    EXPECT_EQ(reports.front(), 0.04);
    for (size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i], reports[i - 1]);
    EXPECT_EQ(reports.back(), 1.0);

    auto state = read_installed();
    EXPECT_EQ(state.dir, folder());
    EXPECT_EQ(state.version, "1.0.39");
}

TEST_F(EngineTest, TestVariableSkipsOnlyTheLinks) {
    cv::testing::ScopedEnv test("CV_SETUP_TEST", "");
    ASSERT_TRUE(install(folder()));
    EXPECT_FALSE(std::filesystem::exists(*start_menu_entry_path()));
    EXPECT_FALSE(std::filesystem::exists(*desktop_link_path()));
    EXPECT_EQ(read_installed().dir, folder());
}

TEST_F(EngineTest, TrailingSeparatorIsKeptWhereTheFolderIsWrittenAsGiven) {
    ASSERT_TRUE(install(folder() + "/"));
    EXPECT_EQ(cv::platform::registry_get_sz(kAppKey, ""), folder() + "/");
    EXPECT_EQ(cv::platform::registry_get_sz(kUninstallKey, "InstallLocation"), folder() + "/");
    EXPECT_EQ(cv::platform::registry_get_sz(kUninstallKey, "UninstallString"),
              "\"" + folder() + "/uninstall\"");
}

TEST_F(EngineTest, RefusedFolders) {
    EXPECT_EQ(install("").error(), kNoFolderText);
    // A relative folder would land under wherever the installer was started.
    for (const char* relative : {"rel2/path", "./x", "~user/x", "Corvanta Studio"})
        EXPECT_EQ(install(relative).error(), kRelativeFolderText) << relative;
    write_text(home.path() / "a-file", "x");
    EXPECT_EQ(install((home.path() / "a-file" / "sub").string()).error(), kNoAccessText);
    // A folder without write access: nothing is written into it.
    auto locked = home.path() / "ro";
    std::filesystem::create_directories(locked);
    ::chmod(locked.c_str(), 0555);
    if (::access(locked.c_str(), W_OK) != 0) {  // root writes anyway
        EXPECT_EQ(install(locked.string()).error(), kNoAccessText);
        EXPECT_TRUE(std::filesystem::is_empty(locked));
    }
    EXPECT_FALSE(cv::platform::registry_open(kAppKey));
}

TEST_F(EngineTest, TildeIsTheHomeFolder) {
    ASSERT_TRUE(install("~/Apps/X"));
    const auto dir = home.path() / "Apps" / "X";
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / kProgramFile));
    EXPECT_EQ(read_installed().dir, dir.string());
    EXPECT_FALSE(std::filesystem::exists("~"));
    EXPECT_EQ(resolve_install_folder("~").value_or(""), home.path().string());
}

TEST_F(EngineTest, DamagedStreamLeavesTheOldProgramWorking) {
    ASSERT_TRUE(install(folder()));
    const std::string old = read_text(std::filesystem::path(folder()) / kProgramFile);
    const std::string values_before = read_text(*cv::platform::registry_file_path());

    std::string bad_middle = payload.stream;
    bad_middle[bad_middle.size() / 2] ^= 0x10;
    const std::string appended = payload.stream + std::string(1, '\0');
    for (const std::string* stream : {&std::as_const(bad_middle), &appended}) {
        set_payload_for_tests(PayloadImage{*stream, payload.info, payload.uninstaller});
        auto r = install(folder());
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("Установщик повреждён (")) << r.error();
        EXPECT_TRUE(r.error().ends_with(") — скачайте его заново")) << r.error();
        EXPECT_EQ(read_text(std::filesystem::path(folder()) / kProgramFile), old);
        EXPECT_EQ(read_text(*cv::platform::registry_file_path()), values_before);
    }
}

// The uninstaller is part of the release: when it cannot be written, no file
// of the old installation has been replaced yet and no temporary file stays.
TEST_F(EngineTest, AnUninstallerThatCannotBeWrittenLeavesTheOldReleaseWhole) {
    namespace fs = std::filesystem;
    ASSERT_TRUE(install(folder()));
    const fs::path dir = folder();
    write_text(dir / kProgramFile, "old program");
    write_text(dir / "libcv_sample.so", "old module");
    fs::create_directories(dir / "uninstall.part" / "held");

    auto r = install(folder(), Mode::update);
    ASSERT_FALSE(r);
    EXPECT_EQ(read_text(dir / kProgramFile), "old program");
    EXPECT_EQ(read_text(dir / "libcv_sample.so"), "old module");
    EXPECT_EQ(read_text(dir / kUninstallerFile), payload.uninstaller);
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename() != "uninstall.part") {
            EXPECT_FALSE(e.path().string().ends_with(".part")) << e.path();
        }
    }
}

TEST_F(EngineTest, StillLockedAfterTheWaitsGivesUpWithoutTemporaryFiles) {
    ASSERT_TRUE(install(folder()));
    std::vector<bool> kills;
    EngineHooks h;
    h.sleep = [this](std::chrono::milliseconds ms) { pauses.push_back(ms); };
    h.is_locked = [](const std::filesystem::path&) { return true; };
    h.stop_running = [&](const std::filesystem::path&, bool tree) { kills.push_back(tree); };
    set_engine_hooks_for_tests(h);

    auto r = install(folder(), Mode::update);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kStillRunningText);
    EXPECT_EQ(kills, std::vector<bool>{false});  // update mode: no tree
    // 10 s of waiting for the program to end, 3 s more, then about 3 s more.
    std::chrono::milliseconds total{0};
    for (auto p : pauses) total += p;
    EXPECT_EQ(total, std::chrono::milliseconds(100 * 100 + 30 * 100 + 20 * 150));
    for (const auto& e : std::filesystem::directory_iterator(folder()))
        EXPECT_FALSE(e.path().string().ends_with(".part")) << e.path();
    EXPECT_EQ(read_text(std::filesystem::path(folder()) / kProgramFile), kNewProgram);
}

TEST_F(EngineTest, UpdateModeWaitsForTheProgramToEndBeforeAnyKill) {
    int locked_checks = 5;
    bool killed = false;
    EngineHooks h;
    h.sleep = [](std::chrono::milliseconds) {};
    h.is_locked = [&](const std::filesystem::path&) { return locked_checks-- > 0; };
    h.stop_running = [&](const std::filesystem::path&, bool) { killed = true; };
    set_engine_hooks_for_tests(h);
    ASSERT_TRUE(install(folder(), Mode::update));
    EXPECT_FALSE(killed);
}

TEST_F(EngineTest, UpdateModeRegistersOnlyTheRegisteredFolder) {
    namespace fs = std::filesystem;
    const std::string other = (home.path() / "elsewhere").string();
    struct Case {
        const char* what;
        bool first_install;
        std::string target;
        bool registry_written;
    };
    const Case cases[] = {
        {"nothing registered", false, folder(), false},
        {"another folder", true, other, false},
        {"the registered folder, spelt otherwise", true, folder() + "/./", true},
    };
    for (const auto& c : cases) {
        fs::remove_all(home.path() / ".config");
        fs::remove_all(home.path() / ".local");
        fs::remove_all(home.path() / "Desktop");
        if (c.first_install) {
            ASSERT_TRUE(install(folder()));
        }
        // The new release's values.
        FakePayload next;
        next.info = payload_info_text({"1.0.40", 1 << 20});
        set_payload_for_tests(next.image());
        (void)cv::platform::registry_delete_value(kUninstallKey, "DisplayVersion");
        reports.clear();
        ASSERT_TRUE(install(c.target, Mode::update)) << c.what;
        EXPECT_EQ(read_text(fs::path(c.target) / kProgramFile), kNewProgram) << c.what;
        EXPECT_EQ(cv::platform::registry_get_sz(kUninstallKey, "DisplayVersion").has_value(),
                  c.registry_written)
            << c.what;
        if (c.registry_written) {
            EXPECT_EQ(cv::platform::registry_get_sz(kUninstallKey, "DisplayVersion"), "1.0.40");
            EXPECT_EQ(cv::platform::registry_get_sz(kAppKey, ""), c.target);
        }
        if (!c.first_install) {
            EXPECT_FALSE(fs::exists(*desktop_link_path()));  // never in update mode
        }
        EXPECT_EQ(reports.back(), 1.0) << c.what;
        set_payload_for_tests(payload.image());
    }
}

// A stand-in for the running program at <folder>/corvanta_studio: a copy of
// the shell running `script`, with one child below it.
pid_t start_copy(const std::filesystem::path& program, const std::string& script) {
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file("/bin/bash", program,
                               std::filesystem::copy_options::overwrite_existing);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(program.c_str(), "corvanta_studio", "-c", script.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Waits for the event: the copy runs its script (it wrote `ready`).
bool wait_for_file(const std::filesystem::path& file) {
    for (int i = 0; i < 6000 && !std::filesystem::exists(file); ++i) ::usleep(10000);
    return std::filesystem::exists(file);
}

// A running copy is asked to quit and saves what it holds: it ends by
// itself, with exit status 0, before anything is replaced.
TEST_F(EngineTest, ARunningCopyQuitsInOrderAndIsReplaced) {
    namespace fs = std::filesystem;
    set_engine_hooks_for_tests({});  // the real lock test, stop and pauses
    const fs::path program = fs::path(folder()) / kProgramFile;
    const fs::path ready = home.path() / "ready", saved = home.path() / "saved";
    const pid_t pid =
        start_copy(program, "trap 'echo index > " + saved.string() + "; exit 0' TERM; echo > " +
                                ready.string() + "; while :; do sleep 5 & wait $!; done");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_file(ready));
    int waits = 0;
    ASSERT_TRUE(run_install(folder(), Mode::install, {}, [&] { ++waits; }));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_text(saved), "index\n");
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(read_text(program), kNewProgram);
    // Nothing runs: nobody to wait for.
    ASSERT_TRUE(run_install(folder(), Mode::install, {}, [&] { ++waits; }));
    EXPECT_EQ(waits, 1);
}

// One that does not quit is killed after the wait, with what it started.
TEST_F(EngineTest, ACopyThatDoesNotQuitIsKilledWithItsChildren) {
    namespace fs = std::filesystem;
    const fs::path program = fs::path(folder()) / kProgramFile;
    const fs::path ready = home.path() / "ready";
    const pid_t pid =
        start_copy(program, "trap '' TERM; sleep 600 & echo $! > " + ready.string() + ".tmp; mv " +
                                ready.string() + ".tmp " + ready.string() + "; wait");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_file(ready));
    // Pauses are counted, not slept; once the quit wait is over the copy has
    // been killed, and a pause lasts until it has exited (its file no longer
    // busy), since a killed process takes a while to end on a busy machine.
    EngineHooks h;
    h.sleep = [this, pid](std::chrono::milliseconds ms) {
        std::chrono::milliseconds before{0};
        for (auto p : pauses) before += p;
        pauses.push_back(ms);
        if (before < kQuitWait) return;
        siginfo_t info{};
        (void)::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    };
    set_engine_hooks_for_tests(h);
    const pid_t child = std::stoi(read_text(ready));
    ASSERT_TRUE(install(folder()));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    std::chrono::milliseconds waited{0};
    for (auto p : pauses) waited += p;
    EXPECT_GE(waited, kQuitWait);
    // The child was the copy's: gone with it (reaped by init or a subreaper).
    for (int i = 0; i < 6000 && ::kill(child, 0) == 0 &&
                    read_text(fs::path("/proc") / std::to_string(child) / "stat").find(" Z ") ==
                        std::string::npos;
         ++i)
        ::usleep(10000);
    const std::string stat = read_text(fs::path("/proc") / std::to_string(child) / "stat");
    EXPECT_TRUE(stat.empty() || stat.find(" Z ") != std::string::npos) << stat;
    EXPECT_EQ(read_text(program), kNewProgram);
}

TEST_F(EngineTest, ProgressOfAnEmptyTotalIsCappedAtTheDecodingEnd) {
    std::vector<double> seen;
    ProgressWriter w(0, [&](double f) { seen.push_back(f); });
    w.last_report -= std::chrono::seconds(1);
    w.accepted(10);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_DOUBLE_EQ(seen[0], 0.90);
    w.accepted(10);  // within 50 ms of the last report: none
    EXPECT_EQ(seen.size(), 1u);

    ProgressWriter half(100, [&](double f) { seen.push_back(f); });
    half.last_report -= std::chrono::seconds(1);
    half.accepted(50);
    EXPECT_DOUBLE_EQ(seen.back(), 0.04 + 0.86 * 0.5);
}

TEST(InstallFolders, SameFolderComparesComponents) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"/home/a/Corvanta Studio", "/home/a/Corvanta Studio/", true},
        {"/home/a//Corvanta Studio", "/home/a/./Corvanta Studio", true},
        {"/home/a/Corvanta Studio", "/home/a/corvanta studio", false},
        {"/home/a/x", "home/a/x", false},
        {"/home/a/x/..", "/home/a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_install_folder(c.a, c.b), c.same) << c.a << " | " << c.b;
}

TEST(InstallFolders, DefaultFolderFollowsTheLocalDataFolder) {
    cv::testing::ScopedEnv env{{"LOCALAPPDATA", "/data/local"}};
    EXPECT_EQ(default_install_folder(), "/data/local/Corvanta Studio");
    cv::testing::ScopedEnv unset{{"LOCALAPPDATA", std::nullopt}, {"XDG_DATA_HOME", "/xdg/data"}};
    EXPECT_EQ(default_install_folder(), "/xdg/data/Corvanta Studio");
}

}  // namespace
