#include <gtest/gtest.h>

#include <future>

#include "commands/groups.h"
#include "commands/row_test_support.h"
#include "core/bounded.h"
#include "core/test_fifo_fixtures.h"
#include "platform/launcher.h"
#include "service/browser_login.h"
#include "service/telemetry.h"
#include "service/test_support.h"

namespace cv::cmd {
namespace {

class AccountCommandsTest : public service::ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        for (auto& r : account_commands()) rows_.push_back(std::move(r));
        for (auto& r : telemetry_commands()) rows_.push_back(std::move(r));
    }
    Reply call(const std::string& name, Json args = Json::object()) {
        for (const auto& r : rows_)
            if (r.name == name) return r.run(Call{name, "main", std::move(args)});
        ADD_FAILURE() << "no row " << name;
        return fail("no row");
    }
    std::vector<Row> rows_;
};

TEST_F(AccountCommandsTest, EveryRowIsThereWithItsKind) {
    const std::pair<const char*, Kind> expected[] = {
        {"get_telemetry_enabled", Kind::sync},
        {"set_telemetry_enabled", Kind::sync},
        {"get_saved_email", Kind::sync},
        {"get_nickname", Kind::sync},
        {"report_error", Kind::sync},
        {"usage_touch", Kind::sync},
        {"log_usage", Kind::sync},
        {"login_user", Kind::async},
        {"browser_login", Kind::async},
        {"browser_login_cancel", Kind::sync},
        {"refresh_account", Kind::async},
        {"account_api", Kind::async},
        {"send_feedback", Kind::async},
        {"inbox_fetch", Kind::async},
        {"inbox_read", Kind::async},
    };
    for (auto [name, kind] : expected) {
        auto it =
            std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.name == name; });
        ASSERT_NE(it, rows_.end()) << name;
        EXPECT_EQ(it->kind, kind) << name;
    }
    EXPECT_EQ(rows_.size(), std::size(expected));
}

TEST_F(AccountCommandsTest, ArgumentErrorsComeBeforeAnyRequest) {
    const Refusal cases[] = {
        {"inbox_read", Json{{"ids", {1, 2.5}}},
         "invalid args `ids` for command `inbox_read`: invalid type: floating point `2.5`, "
         "expected i64"},
        {"inbox_read", Json::object(),
         "invalid args `ids` for command `inbox_read`: command inbox_read missing required key "
         "ids"},
        {"send_feedback", Json{{"message", "m"}},
         "invalid args `topic` for command `send_feedback`: command send_feedback missing required "
         "key topic"},
        {"account_api", Json{{"action", "reset_start"}, {"fields", {{"email", 5}}}},
         "invalid args `fields` for command `account_api`: invalid type: integer `5`, expected a "
         "string"},
        {"login_user", Json{{"email", "a@b.cd"}},
         "invalid args `pass` for command `login_user`: command login_user missing required key "
         "pass"},
    };
    sign_in(fake::default_user());
    expect_refusals(cases);
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(AccountCommandsTest, AccountRowsEndToEnd) {
    EXPECT_EQ(*call("get_saved_email"), nullptr);
    EXPECT_EQ(*call("get_nickname"), nullptr);
    auto u = fake::default_user();
    auto login = call("login_user", {{"email", u.email}, {"pass", u.password}});
    ASSERT_TRUE(login) << login.error();
    EXPECT_EQ(*call("get_saved_email"), u.email);
    EXPECT_EQ(*call("get_nickname"), u.nickname);
    EXPECT_TRUE(call("refresh_account")->is_string());
    EXPECT_EQ(*call("send_feedback", {{"topic", "t"}, {"message", "m"}, {"email", nullptr}}),
              nullptr);
    EXPECT_EQ(*call("inbox_fetch"), Json::array());
    EXPECT_EQ(*call("inbox_read", {{"ids", Json::array()}}), true);
    EXPECT_EQ(*call("account_api", {{"action", "reset_start"}, {"fields", {{"email", u.email}}}}),
              (Json{{"ok", true}}));
}

TEST_F(AccountCommandsTest, TelemetryRows) {
    EXPECT_EQ(*call("get_telemetry_enabled"), true);
    EXPECT_EQ(*call("set_telemetry_enabled", {{"enabled", false}}), nullptr);
    EXPECT_EQ(*call("get_telemetry_enabled"), false);
    EXPECT_FALSE(load_config().telemetry_enabled);
    EXPECT_EQ(*call("log_usage", {{"event", "view_open"}, {"payload", "music"}}), nullptr);
    EXPECT_EQ(*call("log_usage", {{"event", "bad name"}}), nullptr);
    EXPECT_EQ(*call("usage_touch"), nullptr);
    EXPECT_EQ(*call("report_error", {{"context", "ui"}, {"message", "boom"}}), nullptr);
    EXPECT_TRUE(fake_.requests().empty()) << "telemetry is off";
}

// A report once redacted its whole text on the command thread and started a
// thread of its own: a 60 MiB message held every later call for half a
// minute. Now the text has a bound and the work is the sender's: with the
// sender held at its work, more reports and a get_ui_zoom still answer.
TEST_F(AccountCommandsTest, AReportNeverHoldsTheCommandThread) {
    for (auto& r : settings_commands()) rows_.push_back(std::move(r));
    const std::string longest(service::kMaxReportTextBytes, 'm');
    const Refusal too_long[] = {
        {"report_error", Json{{"context", "ui"}, {"message", longest + "m"}},
         "invalid args `message` for command `report_error`: invalid length " +
             std::to_string(longest.size() + 1) + ", expected a string of at most " +
             std::to_string(longest.size()) + " bytes"},
        {"report_error", Json{{"context", std::string(kMaxNameBytes + 1, 'c')}, {"message", "m"}},
         "invalid args `context` for command `report_error`: invalid length 1025, expected a "
         "string of at most 1024 bytes"},
    };
    expect_refusals(too_long);

    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> works{0};
    service::set_error_report_work_hook_for_tests([&] {
        if (works++ == 0) entered.set_value();
        released.wait();
    });
    EXPECT_EQ(*call("report_error", {{"context", "ui"}, {"message", longest}}), nullptr);
    entered.get_future().wait();  // the sender holds the first report
    auto answered = cv::testing::answer_within<bool>(std::chrono::seconds(60), [&] {
        for (int i = 0; i < 40; ++i)
            if (!call("report_error", {{"context", "ui"}, {"message", longest}})) return false;
        auto zoom = call("get_ui_zoom");
        return zoom && zoom->is_number();
    });
    EXPECT_EQ(answered, true);
    EXPECT_EQ(service::waiting_error_reports(), service::kMaxWaitingReports);
    release.set_value();
    EXPECT_TRUE(fake_.wait_for_requests("api_telemetry.php", service::kMaxWaitingReports + 1));
    service::set_error_report_work_hook_for_tests(nullptr);
}

TEST_F(AccountCommandsTest, TheCancelCommandEndsABrowserLogin) {
    std::atomic<bool> opened{false};
    platform::set_launcher_hook([&](std::string_view, std::string_view) -> Status {
        opened = true;
        return {};
    });
    auto waiting = std::async(std::launch::async, [] { return service::browser_login(); });
    while (!opened.load()) std::this_thread::yield();
    EXPECT_EQ(*call("browser_login_cancel", Json::array({1, 2})), nullptr);  // takes no arguments
    auto r = waiting.get();
    platform::set_launcher_hook(nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cancel");
}

}  // namespace
}  // namespace cv::cmd
