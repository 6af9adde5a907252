#include "core/log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "core/files.h"
#include "core/test_fixtures.h"

namespace {

using namespace std::chrono;
using cv::testing::TempDir;

cv::SystemTime at(int y, unsigned m, unsigned d, int hh, int mm, int ss, int ms = 0) {
    auto date = sys_days(year{y} / month{m} / std::chrono::day{d});
    return cv::SystemTime(date + hours(hh) + minutes(mm) + seconds(ss) + milliseconds(ms));
}

TEST(LogEntry, FormTable) {
    struct Case {
        cv::SystemTime t;
        std::string message;
        std::string entry;
    };
    const Case cases[] = {
        // The fraction is dropped, not rounded.
        {at(2026, 3, 5, 7, 4, 9, 999), "x", "[2026-03-05 07:04:09 UTC] x\n"},
        {at(1970, 1, 1, 0, 0, 0), "", "[1970-01-01 00:00:00 UTC] \n"},
        {at(2000, 2, 29, 23, 59, 59), "a\nb", "[2000-02-29 23:59:59 UTC] a\nb\n"},
        {at(1969, 12, 31, 23, 59, 59), "old",
         "[????"
         "-??"
         "-?? ??:??:??] old\n"},
        {at(2199, 12, 31, 0, 0, 1), "far", "[2199-12-31 00:00:01 UTC] far\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(cv::log_entry(c.t, c.message), c.entry);
}

TEST(LogEntry, UsesTheInjectedClock) {
    static const auto fixed = at(2026, 3, 5, 7, 4, 9, 999);
    cv::set_log_clock([] { return fixed; });
    ::testing::internal::CaptureStdout();
    cv::app_log("hello");
    auto out = ::testing::internal::GetCapturedStdout();
    cv::set_log_clock(nullptr);
    EXPECT_EQ(out, "[2026-03-05 07:04:09 UTC] hello\n");
}

TEST(LogRotation, RotatesFromOneMillionAndOneBytes) {
    struct Case {
        size_t size;
        bool rotated;
    };
    for (auto c : {Case{1'000'000, false}, Case{1'000'001, true}}) {
        TempDir dir;
        std::ofstream(dir / "app.log.old") << "older";
        std::ofstream(dir / "app.log") << std::string(c.size, 'x');
        cv::rotate_log(dir.path());
        EXPECT_EQ(std::filesystem::exists(dir / "app.log"), !c.rotated) << c.size;
        EXPECT_EQ(std::filesystem::file_size(dir / "app.log.old"), c.rotated ? c.size : 5u);
    }
}

TEST(LogRotation, MissingLogIsNoError) {
    TempDir dir;
    cv::rotate_log(dir.path());
    EXPECT_FALSE(std::filesystem::exists(dir / "app.log.old"));
}

TEST(PanicText, LocationOnTheMarkerLineMessageBelow) {
    EXPECT_EQ(cv::panic_text("src\\x:12:5", "boom"), "!!! PANIC: panicked at src\\x:12:5:\nboom");
    EXPECT_EQ(cv::panic_text("a.cpp:1:2", ""), "!!! PANIC: panicked at a.cpp:1:2");
}

TEST(LastPanicLine, Table) {
    struct Case {
        std::string content;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {"a\n[t] !!! PANIC: one\nb\n[t] !!! PANIC: two\r\nmsg\n[t] !!! PANIC: three\r\nboom\n",
         "[t] !!! PANIC: three"},
        {"x\n", std::nullopt},
        {"", std::nullopt},
        {"[t] log: user said \"!!! PANIC\"", "[t] log: user said \"!!! PANIC\""},
        {"[t] !!! PANIC: bad \xFF utf8\n", std::nullopt},
        {"[t] !!! panic lower case\n", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::ofstream(dir / "app.log", std::ios::binary) << c.content;
        EXPECT_EQ(cv::last_panic_line(dir / "app.log"), c.line) << c.content;
    }
    TempDir dir;
    EXPECT_EQ(cv::last_panic_line(dir / "missing.log"), std::nullopt);
}

// The capture in a child process: it must log the line, then die as before.
std::string crash_child(const std::filesystem::path& log, void (*crash)(), int& status) {
    pid_t pid = ::fork();
    if (pid == 0) {
        cv::set_log_path(log);
        cv::install_panic_capture();
        // On a thread of its own, as a crash in a worker would be; nothing
        // of the test framework catches it there.
        std::thread(crash).join();
        ::_exit(0);
    }
    ::waitpid(pid, &status, 0);
    auto text = cv::read_file(log);
    return text ? *text : std::string();
}

TEST(PanicCapture, UncaughtExceptionIsLoggedThenTheProcessAborts) {
    TempDir dir;
    int status = 0;
    auto text = crash_child(
        dir / "app.log", [] { throw std::runtime_error("boom"); }, status);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
    EXPECT_NE(text.find("] !!! PANIC: panicked at std::terminate:\nuncaught exception of type "
                        "std::runtime_error: boom\n"),
              std::string::npos)
        << text;
    // One crash, one line: the abort that follows is not logged again.
    EXPECT_EQ(text.find("!!! PANIC"), text.rfind("!!! PANIC"));
}

TEST(PanicCapture, FatalSignalIsLoggedThenKillsAsBefore) {
    TempDir dir;
    int status = 0;
    auto text = crash_child(
        dir / "app.log", [] { ::raise(SIGSEGV); }, status);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
    EXPECT_NE(text.find("] !!! PANIC: panicked at SIGSEGV:\nfatal signal 11\n"), std::string::npos)
        << text;
    EXPECT_EQ(cv::last_panic_line(dir / "app.log").value_or("").find("["), 0u);
}

TEST(PanicCapture, ExplicitPanicCarriesTheSourceLocation) {
    TempDir dir;
    int status = 0;
    auto text = crash_child(
        dir / "app.log", [] { cv::panic("failed to spawn thread"); }, status);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
    EXPECT_NE(text.find("!!! PANIC: panicked at "), std::string::npos);
    EXPECT_NE(text.find("log_test.cpp:"), std::string::npos) << text;
    EXPECT_NE(text.find(":\nfailed to spawn thread\n"), std::string::npos) << text;
}

TEST(AppLog, AppendsOnlyOnceThePathIsSetAndRecreatesTheFile) {
    // A child process, since the log path is written once per process.
    TempDir dir;
    pid_t pid = ::fork();
    if (pid == 0) {
        cv::app_log("before");
        cv::set_log_path(dir / "app.log");
        cv::set_log_path(dir / "other.log");  // ignored
        cv::app_log("first");
        std::filesystem::remove(dir / "app.log");
        cv::app_log("second");
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto text = cv::read_file(dir / "app.log");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("before"), std::string::npos);
    EXPECT_EQ(text->find("first"), std::string::npos);
    EXPECT_NE(text->find("] second\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "other.log"));
}

}  // namespace
