#include "app/startup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "app/subsystem_calls.h"
#include "core/config.h"
#include "core/files.h"
#include "core/settings.h"
#include "core/test_fixtures.h"

namespace {

namespace fs = std::filesystem;
using cv::testing::ScopedEnv;
using cv::testing::TempDir;

// Settings answer Resolve's own templates folder, wherever Resolve's user
// folder is pointed.
TEST(CoreSeams, TemplatesFolderComesFromTheResolveBridge) {
    TempDir tmp;
    ScopedEnv env{{"APPDATA", (tmp / "roaming").string()},
                  {"CV_RESOLVE_USER_DIR", (tmp / "resolve").string()}};
    cv::app::fill_core_seams();
    EXPECT_EQ(cv::get_resolve_templates_path_config(), (tmp / "resolve/Fusion/Templates").string());
    cv::set_resolve_templates_path("/opt/t");
    EXPECT_EQ(cv::get_resolve_templates_path_config(), "/opt/t");
    cv::set_resolve_templates_source({});
}

TEST(AutostartOption, OnlyTheExactWholeArgument) {
    struct Case {
        std::vector<std::string> args;
        bool set;
    };
    const Case cases[] = {
        {{"prog"}, false},
        {{"prog", "--autostart"}, true},
        {{"prog", "x", "--autostart", "y"}, true},
        {{"--autostart"}, true},  // the program path counts too
        {{"prog", "--Autostart"}, false},
        {{"prog", "--autostart=1"}, false},
        {{"prog", " --autostart"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(cv::app::has_autostart_option(c.args), c.set);
}

TEST(StartupZoom, ClampedAndIgnoredNearOne) {
    struct Case {
        double stored;
        std::optional<double> applied;
    };
    const Case cases[] = {
        {1.0, std::nullopt},
        {1.0005, std::nullopt},
        {0.9995, std::nullopt},
        {2.0, 1.5},
        {0.5, 0.7},
        {1.2, 1.2},
        {NAN, std::nullopt},
        {INFINITY, std::nullopt},
        {-INFINITY, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(cv::app::startup_zoom(c.stored), c.applied) << c.stored;
}

TEST(LogTail, LastFiftyLinesWithoutCarriageReturns) {
    std::string text;
    for (int i = 1; i <= 60; ++i) text += "line " + std::to_string(i) + "\r\n";
    auto tail = cv::app::log_tail(text);
    EXPECT_EQ(tail.substr(0, 8), "line 11\n");
    EXPECT_EQ(tail.substr(tail.size() - 7), "line 60");
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 49);
    EXPECT_EQ(cv::app::log_tail("a\nb"), "a\nb");
    EXPECT_EQ(cv::app::log_tail(""), "");
}

TEST(FindCrashLine, CurrentLogFirstThenTheOldOne) {
    TempDir dir;
    auto log = dir / "app.log";
    std::ofstream(dir / "app.log.old") << "[t] !!! PANIC: old\n";
    std::ofstream(log) << "[t] fine\n";
    auto a = cv::app::find_crash_line(log);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->line, "[t] !!! PANIC: old");
    EXPECT_EQ(a->file, dir / "app.log.old");
    std::ofstream(log, std::ios::app) << "[t] !!! PANIC: new\nboom\n";
    auto b = cv::app::find_crash_line(log);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->line, "[t] !!! PANIC: new");
    EXPECT_EQ(b->file, log);
    TempDir empty;
    EXPECT_FALSE(cv::app::find_crash_line(empty / "app.log"));
}

// run_setup sets the process's log path once, so each run is a child process.
struct SetupRun {
    fs::path dir;
    std::string log;
    cv::Config config;
    bool config_exists = false;
};

SetupRun run_setup_in(const TempDir& root, const std::function<void(const fs::path&)>& before) {
    fs::path dir = root / "com.dravell.corvantastudio";
    if (before) {
        fs::create_directories(dir);
        before(dir);
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("APPDATA", root.path().c_str(), 1);
        ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
        ::setenv("CV_API_BASE", "http://127.0.0.1:9", 1);  // nothing listens there
        std::freopen("/dev/null", "w", stdout);
        cv::app::run_setup();
        std::ofstream(dir / "child.pid") << ::getpid();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ScopedEnv env{{"APPDATA", root.path().string()}};
    SetupRun r;
    r.dir = dir;
    r.log = cv::read_file(dir / "app.log").value_or("");
    r.config_exists = fs::exists(dir / "config.json");
    r.config = cv::load_config();
    return r;
}

TEST(RunSetup, FirstStartWritesBannerMarkerAndBookkeeping) {
    TempDir root;
    auto r = run_setup_in(root, nullptr);
    EXPECT_NE(r.log.find("] === Corvanta Studio v1.0.39 запущен ===\n"), std::string::npos)
        << r.log;
    // .running holds the pid in plain decimal, no line break.
    EXPECT_EQ(cv::read_file(r.dir / ".running").value(),
              cv::read_file(r.dir / "child.pid").value());
    EXPECT_TRUE(r.config_exists);
    EXPECT_TRUE(r.config.usage_seen);
    EXPECT_EQ(r.config.last_run_version, "1.0.39");
}

TEST(RunSetup, TheDataFoldersAreOwnerOnly) {
    TempDir root;
    // An earlier version's folder, readable by all.
    auto r = run_setup_in(root, [](const fs::path& dir) { ::chmod(dir.c_str(), 0755); });
    EXPECT_EQ(fs::status(r.dir).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(root / "local/Corvanta/Lumbrook/Studio").permissions(),
              fs::perms::owner_all);
}

// The cookie file of a yt-dlp run a kill cut off is a secret in the clear:
// it goes at the next start, before the downloader is ever used.
TEST(RunSetup, ALentCookieFileAKilledRunLeftIsRemoved) {
    TempDir root;
    const fs::path left = root / "local/Corvanta/Lumbrook/Studio/linkdl/cookies/lent-Ab12Cd";
    fs::create_directories(left.parent_path());
    std::ofstream(left) << "127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tsecret\n";
    (void)run_setup_in(root, nullptr);
    EXPECT_FALSE(fs::exists(left));
}

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    low.rlim_cur = std::min<rlim_t>(before.rlim_max, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    cv::app::raise_open_file_limit();
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &before);
}

TEST(RunSetup, RotatesABigLogBeforeWriting) {
    TempDir root;
    auto r = run_setup_in(root, [](const fs::path& dir) {
        std::ofstream(dir / "app.log") << std::string(1'000'001, 'x');
    });
    EXPECT_EQ(fs::file_size(r.dir / "app.log.old"), 1'000'001u);
    EXPECT_EQ(r.log.find('x'), std::string::npos);
}

TEST(RunSetup, UpdatedVersionIsRecordedAndOtherKeysKept) {
    TempDir root;
    auto r = run_setup_in(root, [](const fs::path& dir) {
        std::ofstream(dir / "config.json")
            << R"({"last_run_version":"1.0.38","usage_seen":true,"nickname":"n"})";
    });
    EXPECT_EQ(r.config.last_run_version, "1.0.39");
    EXPECT_EQ(r.config.nickname, "n");
}

TEST(RunSetup, CrashLineIsReportedOnce) {
    struct Case {
        const char* config;
        std::string reported;
    };
    const Case cases[] = {
        {"{}", "[t] !!! PANIC: panicked at x:1:2:"},
        // Telemetry off: no report, nothing marked.
        {R"({"telemetry_enabled":false})", ""},
        // Already reported: stays as it was.
        {R"({"last_panic_reported":"[t] !!! PANIC: panicked at x:1:2:"})",
         "[t] !!! PANIC: panicked at x:1:2:"},
    };
    for (const auto& c : cases) {
        TempDir root;
        auto r = run_setup_in(root, [&](const fs::path& dir) {
            std::ofstream(dir / "config.json") << c.config;
            std::ofstream(dir / "app.log") << "[t] !!! PANIC: panicked at x:1:2:\nboom\n";
        });
        EXPECT_EQ(r.config.last_panic_reported, c.reported) << c.config;
    }
}

}  // namespace
