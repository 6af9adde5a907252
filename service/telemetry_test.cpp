#include "service/telemetry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/text.h"
#include "service/test_support.h"

namespace cv::service {
namespace {

using fake::ProgrammedReply;

ProgrammedReply status_once(uint16_t status) {
    return {status, "{}", "application/json", 0, false, 1};
}

class TelemetryTest : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        set_clocks_for_tests(
            [this] { return unix_now_.load(); },
            [this] { return mono_base_ + std::chrono::milliseconds(mono_ms_.load()); });
        // Early flushes are counted here instead of starting threads.
        set_thread_starter_for_tests([this](std::function<void()>) {
            ++threads_started_;
            return start_ok_.load();
        });
    }
    void queue_n(int n, const std::string& prefix = "ev") {
        for (int i = 0; i < n; ++i) track_event(prefix + std::to_string(i), "");
    }
    std::vector<std::string> queued_names() {
        std::vector<std::string> out;
        for (const auto& e : queued_events()) out.push_back(e.event);
        return out;
    }
    std::atomic<uint64_t> unix_now_{1'800'000'000};
    std::atomic<int64_t> mono_ms_{0};
    MonoTime mono_base_ = std::chrono::steady_clock::now();
    std::atomic<int> threads_started_{0};
    std::atomic<bool> start_ok_{true};
};

TEST_F(TelemetryTest, PingBodyHasElevenKeysInOrder) {
    set_main_window_visible_probe([] { return true; });
    set_process_start_mark();
    mono_ms_ = 125'900;
    ping_pass(telemetry_http_client());
    set_main_window_visible_probe(nullptr);
    auto pings = fake_.requests("api_studio_ping.php");
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0].header("Content-Type"), "application/json");
    Json body = pings[0].json();
    std::vector<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"token", "hwid", "os", "os_ver", "version", "dev",
                                              "session", "visible", "active", "view", "uptime"}));
    EXPECT_EQ(body["token"], "") << "nobody signed in";
    EXPECT_EQ(body["hwid"], hardware_id());
    EXPECT_EQ(body["version"], "1.0.39");
    EXPECT_EQ(body["dev"], false);
    EXPECT_EQ(body["session"], session_id());
    EXPECT_EQ(body["visible"], true);
    EXPECT_EQ(body["active"], false);
    EXPECT_EQ(body["view"], "");
    ASSERT_TRUE(body["uptime"].is_number_unsigned());
    EXPECT_EQ(body["uptime"], 125);
}

TEST_F(TelemetryTest, ActiveWithinSixtySecondsOfTheLastTouch) {
    struct Case {
        std::optional<uint64_t> touched_ago;  // none: never touched
        bool active;
    };
    const Case cases[] = {{std::nullopt, false}, {0, true}, {60, true}, {61, false}};
    for (const auto& c : cases) {
        reset_presence_for_tests();
        const uint64_t now = 1'800'000'000;
        if (c.touched_ago) {
            unix_now_ = now - *c.touched_ago;
            usage_touch();
        }
        unix_now_ = now;
        EXPECT_EQ(ping_report_body()["active"], c.active) << (c.touched_ago ? *c.touched_ago : 999);
    }
    sign_in(fake::default_user());
    EXPECT_EQ(ping_report_body()["token"], fake::default_user().token);
    EXPECT_EQ(ping_report_body()["visible"], false) << "no window probe installed";
}

TEST_F(TelemetryTest, LogUsageNamesAndViews) {
    struct Case {
        std::string event;
        std::optional<std::string> payload;
        bool queued;
        std::string queued_name;
        std::optional<std::string> view;  // the view afterwards
    };
    const Case cases[] = {
        {" View_Open ", "music", true, "view_open", "music"},
        {"view_open", "Sound FX-2", true, "view_open", "ound2"},
        {"view_open", std::string(30, 'z'), true, "view_open", std::string(20, 'z')},
        {"view_open", std::nullopt, true, "view_open", ""},
        {"x", "music", false, "", std::nullopt},
        {std::string(41, 'a'), "", false, "", std::nullopt},
        {std::string(40, 'a'), "", true, std::string(40, 'a'), std::nullopt},
        {"view-open", "music", false, "", std::nullopt},
        {"view open", "music", false, "", std::nullopt},
        {"ПРОСМОТР", "", false, "", std::nullopt},
        {"Feedback_Sent", "bug", true, "feedback_sent", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        clear_analytics_queue();
        reset_presence_for_tests();
        {
            std::string before = "before";
            log_usage("view_open", before);
        }
        clear_analytics_queue();
        log_usage(c.event, c.payload ? std::optional<std::string_view>(*c.payload) : std::nullopt);
        auto q = queued_events();
        ASSERT_EQ(q.size(), c.queued ? 1u : 0u);
        if (c.queued) {
            EXPECT_EQ(q[0].event, c.queued_name);
            EXPECT_EQ(q[0].payload, c.payload.value_or("")) << "the payload is queued as received";
        }
        EXPECT_EQ(current_view(), c.view.value_or("before"));
    }
    set_telemetry(false);
    clear_analytics_queue();
    log_usage("view_open", "fonts");
    EXPECT_EQ(current_view(), "fonts") << "the view follows even with telemetry off";
    EXPECT_TRUE(queued_events().empty());
}

TEST_F(TelemetryTest, TrackEventGateAndPayloadCut) {
    set_telemetry(false);
    track_event("app_open", "first");
    EXPECT_TRUE(queued_events().empty());
    set_telemetry(true);
    std::string cyr;
    for (int i = 0; i < 300; ++i) cyr += "ж";
    track_event("app_open", cyr);
    auto q = queued_events();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(utf8_decode(q[0].payload).size(), 255u);
    EXPECT_EQ(q[0].payload.size(), 510u) << "whole Cyrillic letters";
}

TEST_F(TelemetryTest, EarlyFlushStartsAtTwentyUnlessOneRunsOrASendFailedRecently) {
    queue_n(19);
    EXPECT_EQ(threads_started_, 0);
    track_event("twentieth", "");
    EXPECT_EQ(threads_started_, 1);
    EXPECT_TRUE(analytics_flush_running());
    track_event("more", "");
    EXPECT_EQ(threads_started_, 1) << "one early flush at a time";

    // A failed send holds the early flush back for 60 seconds.
    reset_analytics_for_tests();
    fake_.program("api_analytics.php", status_once(503));
    track_event("one", "");
    flush_analytics(telemetry_http_client(), kNoBatchLimit);
    ASSERT_EQ(queued_events().size(), 1u);
    unix_now_ += 59;
    queue_n(19);
    EXPECT_EQ(threads_started_, 1);
    unix_now_ += 1;
    track_event("after a minute", "");
    EXPECT_EQ(threads_started_, 2);
}

TEST_F(TelemetryTest, FlushFlagIsClearedWhenTheThreadCannotStart) {
    start_ok_ = false;
    queue_n(20);
    EXPECT_EQ(threads_started_, 1);
    EXPECT_FALSE(analytics_flush_running());
    start_ok_ = true;
    track_event("next", "");
    EXPECT_EQ(threads_started_, 2) << "a later event may start the flush";
}

TEST_F(TelemetryTest, FailedSecondBatchRequeuesItAndTheRestAheadOfNewerEvents) {
    set_thread_starter_for_tests([](std::function<void()>) { return false; });
    sign_in(fake::default_user());
    queue_n(250);
    fake_.program("api_analytics.php", status_once(200));
    fake_.program("api_analytics.php", status_once(503));
    fake_.hold("api_analytics.php");
    std::thread flush([] { flush_analytics(telemetry_http_client(), kNoBatchLimit); });
    ASSERT_TRUE(fake_.wait_for_requests("api_analytics.php", 1));
    fake_.release("api_analytics.php");
    ASSERT_TRUE(fake_.wait_for_requests("api_analytics.php", 2));
    flush.join();
    track_event("newer", "");

    auto sent = fake_.requests("api_analytics.php");
    ASSERT_EQ(sent.size(), 2u) << "no third request after the failure";
    Json first = sent[0].json(), second = sent[1].json();
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"hwid", "version", "os", "dev", "session", "token",
                                              "events"}));
    EXPECT_EQ(first["token"], fake::default_user().token);
    ASSERT_EQ(first["events"].size(), 100u);
    ASSERT_EQ(second["events"].size(), 100u);
    EXPECT_EQ(first["events"][0], (Json{{"event", "ev0"}, {"payload", ""}, {"age", 0}}));
    EXPECT_EQ(second["events"][0]["event"], "ev100");

    auto names = queued_names();
    ASSERT_EQ(names.size(), 151u);
    EXPECT_EQ(names.front(), "ev100");
    EXPECT_EQ(names[149], "ev249");
    EXPECT_EQ(names.back(), "newer");
}

TEST_F(TelemetryTest, EventsQueuedDuringAFailedFlushFollowTheKeptOnesWithinFiveHundred) {
    set_thread_starter_for_tests([](std::function<void()>) { return false; });
    queue_n(450, "old");
    fake_.program("api_analytics.php", status_once(500));
    fake_.hold("api_analytics.php");
    std::thread flush([] { flush_analytics(telemetry_http_client(), kNoBatchLimit); });
    ASSERT_TRUE(fake_.wait_for_requests("api_analytics.php", 1));
    queue_n(100, "new");
    fake_.release("api_analytics.php");
    flush.join();
    auto names = queued_names();
    ASSERT_EQ(names.size(), 500u);
    EXPECT_EQ(names.front(), "old50") << "the oldest go first";
    EXPECT_EQ(names[399], "old449");
    EXPECT_EQ(names[400], "new0");
    EXPECT_EQ(names.back(), "new99");
}

TEST_F(TelemetryTest, BatchOutcomes) {
    struct Case {
        std::vector<uint16_t> statuses;  // per batch, in order; 0 drops the connection
        size_t requests;
        size_t left;
    };
    const Case cases[] = {
        {{404, 200, 200}, 3, 0},  // refused for good, the next batch still goes
        {{200, 200, 200}, 3, 0},
        {{0}, 1, 250},
        {{200, 302}, 2, 150},
    };
    set_thread_starter_for_tests([](std::function<void()>) { return false; });
    for (const auto& c : cases) {
        reset_analytics_for_tests();
        fake_.clear_requests();
        fake_.clear_programs();
        queue_n(250);
        for (uint16_t s : c.statuses) {
            ProgrammedReply r = status_once(s ? s : 200);
            r.drop = s == 0;
            fake_.program("api_analytics.php", r);
        }
        flush_analytics(telemetry_http_client(), kNoBatchLimit);
        EXPECT_EQ(fake_.requests("api_analytics.php").size(), c.requests);
        EXPECT_EQ(queued_events().size(), c.left);
    }
    reset_analytics_for_tests();
    fake_.clear_requests();
    flush_analytics(telemetry_http_client(), kNoBatchLimit);
    EXPECT_TRUE(fake_.requests().empty()) << "an empty queue sends nothing";
}

TEST_F(TelemetryTest, AgeIsWholeSecondsSinceQueued) {
    track_event("old", "");
    mono_ms_ = 90'700;
    flush_analytics(telemetry_http_client(), kNoBatchLimit);
    auto sent = fake_.requests("api_analytics.php");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json()["events"][0]["age"], 90);
}

TEST_F(TelemetryTest, QuitSendsTheNewestHundredOnceWithAppQuitLast) {
    set_thread_starter_for_tests([](std::function<void()>) { return false; });
    queue_n(230);
    send_quit_analytics();
    send_quit_analytics();
    auto sent = fake_.requests("api_analytics.php");
    ASSERT_EQ(sent.size(), 1u);
    Json events = sent[0].json()["events"];
    ASSERT_EQ(events.size(), 100u);
    EXPECT_EQ(events[0]["event"], "ev131");
    EXPECT_EQ(events[99]["event"], "app_quit");
}

TEST_F(TelemetryTest, QuitWithTelemetryOffSendsNothing) {
    queue_n(5);
    set_telemetry(false);
    send_quit_analytics();
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(TelemetryTest, PingPassWithTelemetryOffSendsNothingAndEmptiesTheQueue) {
    queue_n(5);
    set_telemetry(false);
    ping_pass(telemetry_http_client());
    EXPECT_TRUE(fake_.requests().empty());
    EXPECT_TRUE(queued_events().empty());

    set_telemetry(true);
    queue_n(3);
    ping_pass(telemetry_http_client());
    EXPECT_EQ(fake_.requests("api_studio_ping.php").size(), 1u);
    EXPECT_EQ(fake_.requests("api_analytics.php").size(), 1u) << "the queue goes after the ping";
    EXPECT_TRUE(queued_events().empty());
}

}  // namespace
}  // namespace cv::service
