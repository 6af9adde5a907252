#include "setup/installer/program.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/test_fixtures.h"
#include "platform/registry.h"
#include "setup/installer/engine.h"

namespace {

using namespace cv::setup;
using cv::Json;
using cv::testing::read_text;
using cv::testing::write_text;
namespace fs = std::filesystem;

struct ProgramTest : ::testing::Test {
    cv::testing::TempDir home;
    cv::testing::ScopedEnv env{{"HOME", home.path().string()},
                               {"XDG_CONFIG_HOME", (home.path() / ".config").string()},
                               {"XDG_DATA_HOME", (home.path() / ".local/share").string()},
                               {"LOCALAPPDATA", (home.path() / "local").string()},
                               {"TMPDIR", (home.path() / "tmp").string()},
                               {"CV_SETUP_TEST", ""}};
    std::string stream, info, uninstaller = "UNINSTALL";
    std::vector<std::pair<std::string, std::vector<std::string>>> started;

    void SetUp() override {
        fs::create_directories(home.path() / "tmp");
        stream = *xz_compress(archive_files({{kProgramFile, 0755, "#!/bin/sh\n"}}));
        info = payload_info_text({"1.0.39", 11});
        set_payload_for_tests(PayloadImage{stream, info, uninstaller});
        set_engine_hooks_for_tests({});
        set_program_starter_for_tests(
            [this](const std::string& p, const std::vector<std::string>& a) {
                started.emplace_back(p, a);
            });
    }
    void TearDown() override {
        set_payload_for_tests(std::nullopt);
        set_program_starter_for_tests({});
    }
    Json call(const std::string& name, const Json& args) {
        Json out;
        dispatch_setup_command(name, args, [&](cv::Result<Json> r) {
            out = r ? Json{{"ok", *r}} : Json{{"error", r.error()}};
        });
        return out;
    }
};

TEST_F(ProgramTest, InfoTellsTheRegisteredOrDefaultFolder) {
    const std::string def = (home.path() / "local" / "Corvanta Studio").string();
    EXPECT_EQ(info_reply(), (Json{{"version", "1.0.39"}, {"dir", def}, {"installed", nullptr}}));

    const std::string dir = (home.path() / "apps" / "CS").string();
    ASSERT_TRUE(run_install(dir, Mode::install, {}));
    EXPECT_EQ(info_reply(), (Json{{"version", "1.0.39"}, {"dir", dir}, {"installed", "1.0.39"}}));

    // Registered, but no version: an empty text.
    ASSERT_TRUE(cv::platform::registry_delete_value(kUninstallKey, "DisplayVersion"));
    EXPECT_EQ(info_reply()["installed"], Json(""));

    // The program file gone: the default folder again, a version or not.
    fs::remove(fs::path(dir) / kProgramFile);
    EXPECT_EQ(info_reply()["dir"], Json(def));
    EXPECT_EQ(info_reply()["installed"], Json(nullptr));

    cv::testing::ScopedEnv no_data{
        {"LOCALAPPDATA", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}};
    EXPECT_EQ(info_reply()["dir"], Json(""));
}

TEST(PickDir, StartFolderAndAnswer) {
    EXPECT_EQ(pick_dir_start("/opt/apps/Corvanta Studio"), "/opt/apps");
    EXPECT_EQ(pick_dir_start("/opt/apps/Corvanta Studio/"), "/opt/apps");
    EXPECT_EQ(pick_dir_start(""), std::nullopt);
    EXPECT_EQ(pick_dir_start("/"), std::nullopt);
    const std::pair<const char*, const char*> answers[] = {
        {"/mnt/d/Apps", "/mnt/d/Apps/Corvanta Studio"},
        {"/mnt/d/Corvanta Studio", "/mnt/d/Corvanta Studio"},
        {"/mnt/d/CORVANTA STUDIO", "/mnt/d/CORVANTA STUDIO/Corvanta Studio"},
        {"/", "/Corvanta Studio"},
    };
    for (const auto& [chosen, answer] : answers) EXPECT_EQ(pick_dir_answer(chosen), answer);
}

TEST_F(ProgramTest, CommandsAndTheirArgumentErrors) {
    EXPECT_EQ(call("nope", Json::object()), (Json{{"error", "command nope not found"}}));
    EXPECT_EQ(call("install", Json::object()),
              (Json{{"error",
                     "invalid args `dir` for command `install`: command install missing "
                     "required key dir"}}));
    auto wrong = call("pick_dir", Json{{"current", 5}});
    ASSERT_TRUE(wrong.contains("error"));
    EXPECT_TRUE(wrong["error"].get<std::string>().starts_with(
        "invalid args `current` for command `pick_dir`: "));

    // A scripted dialog: the chosen folder gets the product's folder.
    fs::path answers = home.path() / "answers";
    write_text(answers, "/mnt/d/Apps\n-\n");
    cv::testing::ScopedEnv scripted("CV_DIALOG_ANSWERS", answers.string());
    EXPECT_EQ(call("pick_dir", Json{{"current", "/x/Corvanta Studio"}}),
              (Json{{"ok", "/mnt/d/Apps/Corvanta Studio"}}));
    EXPECT_EQ(call("pick_dir", Json{{"current", ""}}), (Json{{"ok", nullptr}}));
}

TEST_F(ProgramTest, ASecondInstallWhileOneRunsIsDropped) {
    std::atomic<bool> release{false};
    std::atomic<int> engines{0};
    EngineHooks h;
    h.stop_running = [&](const fs::path&, bool) { ++engines; };
    // The first engine waits in its first pause until released.
    h.is_locked = [&](const fs::path&) { return !release.load(); };
    h.sleep = [&](std::chrono::milliseconds) {
        while (!release.load()) std::this_thread::yield();
    };
    set_engine_hooks_for_tests(h);
    const std::string dir = (home.path() / "apps" / "CS").string();
    start_install_worker(dir);
    EXPECT_TRUE(installation_running());
    start_install_worker(dir);
    release = true;
    while (installation_running()) std::this_thread::yield();
    EXPECT_TRUE(fs::exists(fs::path(dir) / kUninstallerFile));
    EXPECT_EQ(engines.load(), 1);
    set_engine_hooks_for_tests({});
}

TEST(UpdateOptions, Table) {
    struct Case {
        std::vector<std::string> args;
        bool update;
        std::optional<std::string> dir;
        bool quiet;
    };
    const Case cases[] = {
        {{"setup", "--update"}, true, std::nullopt, false},
        {{"setup", "--update", "--dir"}, true, std::nullopt, false},
        {{"setup", "--dir", "/a", "--update"}, true, "/a", false},
        {{"setup", "--update", "--dir", "--quiet"}, true, "--quiet", true},
        {{"setup", "--update", "--dir", "/a", "--dir", "/b"}, true, "/a", false},
        {{"setup", "--quiet", "--dir", "/a"}, false, "/a", true},
        {{"setup", "--update=1", "--UPDATE", "--dir=/a"}, false, std::nullopt, false},
        {{"--update"}, true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto o = parse_update_options(c.args);
        EXPECT_EQ(o.update, c.update) << c.args.size();
        EXPECT_EQ(o.dir, c.dir);
        EXPECT_EQ(o.quiet, c.quiet);
    }
}

TEST_F(ProgramTest, UpdateModeExitCodesErrorFileAndRestart) {
    const std::string dir = (home.path() / "apps" / "CS").string();
    // Nothing registered and no folder: 2, nothing started, no error file.
    EXPECT_EQ(update_main({"setup", "--update"}), 2);
    EXPECT_EQ(update_main({"setup", "--update", "--dir"}), 2);
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(fs::exists(update_error_file()));

    // A failing update: the text in UTF-8 without a line end, restarted, 1.
    std::string broken = stream;
    broken[broken.size() / 2] ^= 0x40;
    set_payload_for_tests(PayloadImage{broken, info, uninstaller});
    EXPECT_EQ(update_main({"setup", "--update", "--dir", dir, "--quiet"}), 1);
    const std::string error = read_text(update_error_file());
    EXPECT_TRUE(error.starts_with("Установщик повреждён (")) << error;
    EXPECT_TRUE(error.ends_with("скачайте его заново")) << error;
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].first, (fs::path(dir) / kProgramFile).string());
    EXPECT_EQ(started[0].second, std::vector<std::string>{"--autostart"});

    // A good one: 0, the old error file stays, started without options.
    set_payload_for_tests(PayloadImage{stream, info, uninstaller});
    EXPECT_EQ(update_main({"setup", "--update", "--dir", dir}), 0);
    EXPECT_EQ(read_text(update_error_file()), error);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_TRUE(started[1].second.empty());

    // "--update" alone updates the registered folder.
    ASSERT_TRUE(run_install(dir, Mode::install, {}));
    EXPECT_EQ(update_main({"setup", "--update"}), 0);
    EXPECT_EQ(started.back().first, (fs::path(dir) / kProgramFile).string());
}

TEST_F(ProgramTest, WithoutADisplayThePageAsksForTheFolderAndChecksIt) {
    // No event loop runs here: the mode is headless, as with no display.
    const std::string def = (home.path() / "local" / "Corvanta Studio").string();
    EXPECT_EQ(call("pick_dir", Json{{"current", def}}),
              (Json{{"ok", Json{{"ask", "page"},
                                {"home", home.path().string()},
                                {"start", (home.path() / "local").string()}}}}));
    fs::create_directories(home.path() / "Apps");
    write_text(home.path() / "a-file", "x");
    struct Case {
        std::string typed;
        Json reply;
    };
    const Case cases[] = {
        {"~/Apps", Json{{"ok", (home.path() / "Apps" / "Corvanta Studio").string()}}},
        // a new folder is the install folder, under a folder that takes it
        {(home.path() / "Apps" / "Corvanta Studio/").string(),
         Json{{"ok", (home.path() / "Apps" / "Corvanta Studio").string()}}},
        {"~/Apps/Corvanta Test", Json{{"ok", (home.path() / "Apps" / "Corvanta Test").string()}}},
        {"~/Apps/new/deeper", Json{{"ok", (home.path() / "Apps" / "new" / "deeper").string()}}},
        {"Apps/Corvanta Studio", Json{{"error", "relative"}}},
        {"~/a-file", Json{{"error", "not_folder"}}},
        {"~/a-file/below", Json{{"error", "not_folder"}}},
        {"  ", Json{{"error", "empty"}}},
    };

    for (const auto& c : cases)
        EXPECT_EQ(call("check_path", Json{{"path", c.typed}}), c.reply) << c.typed;
    EXPECT_FALSE(fs::exists(home.path() / "Apps" / "Corvanta Test")) << "a check makes nothing";
}

TEST_F(ProgramTest, TheProgramPageIsReadFromTheFileOfALivingProgram) {
    const fs::path file = home.path() / ".config" / "com.dravell.corvantastudio" / "webview.json";
    // Nothing written and no program waited for: no address, at once.
    EXPECT_EQ(wait_program_page(std::nullopt).error(), kNoProgramPageText);
    // A file left by a program that ended is not the address.
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    fs::create_directories(file.parent_path());
    write_text(file, Json{{"port", 4242}, {"secret", "abc123"}, {"pid", gone}}.dump());
    EXPECT_EQ(wait_program_page(std::nullopt).error(), kNoProgramPageText);
    // A secret that is not a plain token is not put into an address.
    write_text(file, Json{{"port", 4242}, {"secret", "a/../b"}, {"pid", ::getpid()}}.dump());
    EXPECT_EQ(wait_program_page(std::nullopt).error(), kNoProgramPageText);
    write_text(file, Json{{"port", 4242}, {"secret", "abc123"}, {"pid", ::getpid()}}.dump());
    EXPECT_EQ(wait_program_page(std::nullopt).value_or(""),
              "http://127.0.0.1:4242/index.html?s=abc123");
}

// The installer page calls only what the installer's table serves.
TEST(SetupPage, EveryCalledCommandIsServed) {
    const char* src = std::getenv("CV_SOURCE_DIR");
    fs::path root = fs::path(src ? src : ".") / "frontend" / "src" / "setup";
    const std::regex call(R"(\binvoke\s*(?:<[^()]*>)?\s*\(\s*['"]([A-Za-z0-9_]+)['"])");
    std::set<std::string> called;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.path().extension() != ".ts" || e.path().string().ends_with(".test.ts")) continue;
        std::ifstream in(e.path());
        std::stringstream t;
        t << in.rdbuf();
        std::string s = t.str();
        for (std::sregex_iterator it(s.begin(), s.end(), call), end; it != end; ++it)
            called.insert((*it)[1].str());
    }
    EXPECT_EQ(called, (std::set<std::string>{"info", "ready", "pick_dir", "install", "launch"}));
    const auto& served = setup_command_names();
    // The page's own folder dialog (shared with the program's pages) checks
    // what was typed through "check_path".
    called.insert("check_path");
    for (const auto& c : called)
        EXPECT_NE(std::find(served.begin(), served.end(), c), served.end()) << c;
}

}  // namespace
