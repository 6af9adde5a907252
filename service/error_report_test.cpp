#include <gtest/gtest.h>

#include "core/test_fixtures.h"
#include "service/telemetry.h"
#include "service/test_support.h"

namespace cv::service {
namespace {

std::optional<std::string> text_or_unset(const char* value) {
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(Anonymiser, ProfileFolderAndUserName) {
    struct Case {
        const char* home;
        const char* user;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {R"(C:\Users\Kirox)", "Kirox", R"(C:\Users\Kirox\AppData)", R"(%USERPROFILE%\AppData)"},
        {R"(C:\Users\Kirox)", "Kirox", R"({"p":"C:\\Users\\Kirox\\x"})",
         R"({"p":"%USERPROFILE%\\x"})"},
        {R"(C:\Users\Kirox)", "Kirox", "C:/Users/Kirox/x", "%USERPROFILE%/x"},
        {R"(C:\Users\Kirox)", "Kirox", R"(c:\users\kirox\y)", R"(%USERPROFILE%\y)"},
        {R"(C:\Users\Kirox)", "Kirox", "hello Kirox, bye", "hello <user>, bye"},
        {R"(C:\Users\Kirox)", "Kirox", "Kiroxus Kirox_2 KIROX", "Kiroxus Kirox_2 <user>"},
        {"/home/kirox", "kirox", "/home/kirox/.config/app.log", "%USERPROFILE%/.config/app.log"},
        {"/home/kirox", "kirox", "/HOME/KIROX/x and /home/kiroxus",
         "%USERPROFILE%/x and /home/kiroxus"},
        {"/home/admin", "Admin", "/home/admin/x admin", "%USERPROFILE%/x admin"},
        {"/home/al", "al", "/home/al/x al", "%USERPROFILE%/x al"},
        {"/home/error", "Error", "Error: error in ERROR_X", "<user>: <user> in ERROR_X"},
        {"/home/olga", "петров", "Петров и петрова", "<user> и петрова"},
        {"/home/olga", nullptr, "olga was here", "<user> was here"},
        {"/home/kirox/", "kirox", "/home/kirox/x and /home/kirox",
         "%USERPROFILE%/x and %USERPROFILE%"},
        {"/", nullptr, "/usr/lib/x and /tmp/y", "/usr/lib/x and /tmp/y"},
        {"//", nullptr, "/usr/lib/x", "/usr/lib/x"},
    };
    cv::testing::ScopedEnv env;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        env.set("HOME", text_or_unset(c.home));
        env.set("USER", text_or_unset(c.user));
        EXPECT_EQ(anonymize_user_path(c.text), c.expected);
    }
}

TEST(Anonymiser, ReplaceWordNocase) {
    struct Case {
        std::string text, needle, replacement, expected;
    };
    const Case cases[] = {
        {"abc", "", "X", "abc"},
        {"Bob bob BOB", "bob", "X", "X X X"},
        {"bobby _bob bob_ bob1", "bob", "X", "bobby _bob bob_ bob1"},
        {"a/b/c", "/b/", "X", "aXc"},
        {"xx", "x", "xx", "xx"},      // a letter inside a word is no match
        {"x x", "x", "xx", "xx xx"},  // replacements are not searched again
    };
    for (const auto& c : cases)
        EXPECT_EQ(replace_word_nocase(c.text, c.needle, c.replacement), c.expected) << c.text;
}

class ErrorReportTest : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // Reports run in place, so the test sees the request when the call returns.
        set_thread_starter_for_tests([this](std::function<void()> body) {
            ++started_;
            body();
            return true;
        });
    }
    int started_ = 0;
};

TEST_F(ErrorReportTest, ReportErrorTrimsAndSendsInKeyOrder) {
    cv::testing::ScopedEnv env{{"HOME", "/home/kirox"}};
    report_error(" ui ", "boom at /home/kirox/x\n");
    report_error("", "second");
    auto sent = fake_.requests("api_telemetry.php");
    ASSERT_EQ(sent.size(), 2u);
    Json body = sent[0].json();
    std::vector<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"hwid", "version", "os", "dev", "session",
                                              "error_text", "log_tail"}));
    EXPECT_EQ(body["error_text"], "[ui] boom at %USERPROFILE%/x");
    EXPECT_EQ(body["log_tail"], "");
    EXPECT_EQ(body["version"], "1.0.39");
    EXPECT_EQ(body["hwid"], hardware_id());
    EXPECT_EQ(body["session"], session_id());
    EXPECT_EQ(sent[1].json()["error_text"], "[] second");
}

TEST_F(ErrorReportTest, TelemetryOffSendsNothing) {
    set_telemetry(false);
    report_error("ui", "boom");
    EXPECT_EQ(started_, 0);
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(ErrorReportTest, CrashReportAnonymisesTheLogTailToo) {
    cv::testing::ScopedEnv env{{"HOME", "/home/kirox"}, {"USER", "kirox"}};
    send_error_report("hw", "1.0.39", "!!! PANIC at /home/kirox/a", "line kirox\n/home/kirox/b");
    auto sent = fake_.requests("api_telemetry.php");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json()["error_text"], "!!! PANIC at %USERPROFILE%/a");
    EXPECT_EQ(sent[0].json()["log_tail"], "line <user>\n%USERPROFILE%/b");
    EXPECT_EQ(sent[0].json()["hwid"], "hw");
}

// 400 reports against a service that never answered once made a thread
// each: now one sender takes them in turn, and only a few wait for it.
TEST_F(ErrorReportTest, OneSenderAndABoundedQueue) {
    std::vector<std::function<void()>> held;
    set_thread_starter_for_tests([&](std::function<void()> body) {
        ++started_;
        held.push_back(std::move(body));
        return true;
    });
    cv::testing::ScopedEnv env{{"HOME", "/home/kirox"}};
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 100; ++i) report_error("ui", "r" + std::to_string(i) + " /home/kirox/x");
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(started_, 1);
    EXPECT_EQ(waiting_error_reports(), kMaxWaitingReports);
    EXPECT_TRUE(fake_.requests().empty());
    // Logged once for the whole run of dropped reports.
    const std::string full = "отчёт об ошибке не отправлен";
    EXPECT_NE(log.find(full), std::string::npos) << log;
    EXPECT_EQ(log.find(full), log.rfind(full)) << log;
    ASSERT_EQ(held.size(), 1u);
    held[0]();
    auto sent = fake_.requests("api_telemetry.php");
    ASSERT_EQ(sent.size(), kMaxWaitingReports);
    EXPECT_EQ(sent[0].json()["error_text"], "[ui] r0 %USERPROFILE%/x");  // anonymised by the sender
    EXPECT_EQ(sent.back().json()["error_text"], "[ui] r15 %USERPROFILE%/x");
    EXPECT_EQ(waiting_error_reports(), 0u);
    report_error("ui", "later");  // the sender ended: the next report starts one
    EXPECT_EQ(started_, 2);
    held[1]();
    EXPECT_EQ(fake_.requests("api_telemetry.php").size(), kMaxWaitingReports + 1);
}

TEST_F(ErrorReportTest, EachTextIsCutToItsBound) {
    const std::string huge(kMaxReportTextBytes * 4, 'x');
    send_error_report("hw", "1.0.39", huge, "é" + huge);
    auto sent = fake_.requests("api_telemetry.php");
    ASSERT_EQ(sent.size(), 1u);
    const std::string text = sent[0].json()["error_text"];
    const std::string tail = sent[0].json()["log_tail"];
    EXPECT_EQ(text, std::string(kMaxReportTextBytes, 'x') + "…");
    EXPECT_LE(tail.size(), kMaxReportTextBytes + std::string("…").size());
    EXPECT_TRUE(tail.starts_with("éx"));
}

TEST_F(ErrorReportTest, RealSenderThreadsAreIndependent) {
    set_thread_starter_for_tests(nullptr);
    send_error_report("hw", "1.0.39", "one", "");
    send_error_report("hw", "1.0.39", "two", "");
    ASSERT_TRUE(fake_.wait_for_requests("api_telemetry.php", 2));
    std::set<std::string> texts;
    for (const auto& r : fake_.requests("api_telemetry.php")) texts.insert(r.json()["error_text"]);
    EXPECT_EQ(texts, (std::set<std::string>{"one", "two"}));
}

}  // namespace
}  // namespace cv::service
