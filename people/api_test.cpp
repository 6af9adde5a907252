// The community calls against the fake service: what is refused before
// anything is sent, the identity fields in the body the service receives,
// the replies that count as failures, the poll state and the background
// poller's decisions on an injected clock.
#include "people/api.h"

#include <gtest/gtest.h>

#include <vector>

#include "people/test_support.h"
#include "service/identity.h"

namespace cv::people {
namespace {

const char* kApi = "api_studio_people.php";

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

Json parse(const std::string& text) {
    return *json::parse(text);
}

using PeopleApi = PeopleTest;

TEST_F(PeopleApi, RefusesBodiesOutsideTheActionTableWithoutSending) {
    set_people_clock_for_tests([] { return uint64_t{5000}; });
    for (const char* body : {R"({"a":"POLL"})", R"({"a":5})", "{}", "[]", R"("poll")", "null",
                             R"({"a":"poll "})", R"({"a":["poll"]})", R"({"a":"unknown"})"}) {
        auto r = people_api(parse(body));
        ASSERT_FALSE(r) << body;
        EXPECT_EQ(r.error(), "bad") << body;
    }
    EXPECT_EQ(sent(kApi), 0u);
    EXPECT_EQ(poll_state().last_ui_poll_secs, 0u);
    EXPECT_EQ(poller_starts_, 0);
}

TEST_F(PeopleApi, EveryActionOfTheTableIsSent) {
    for (auto action : kPeopleActions) {
        Json body = Json::object();
        body["a"] = std::string(action);
        EXPECT_TRUE(people_api(body)) << action;
    }
    EXPECT_EQ(sent(kApi), kPeopleActions.size());
}

TEST_F(PeopleApi, SetsTheIdentityFieldsInPlaceOrAtTheEnd) {
    sign_in(fake::default_user());
    const std::string hwid = service::hardware_id();
    struct Case {
        std::string body;
        std::vector<std::string> keys;
    } cases[] = {
        {R"({"token":"mine","a":"say","hwid":"forged","text":"hi"})",
         {"token", "a", "hwid", "text", "dev", "version"}},
        {R"({"a":"say","text":"hi"})", {"a", "text", "hwid", "token", "dev", "version"}},
        {R"({"version":"9.9","dev":true,"a":"top"})", {"version", "dev", "a", "hwid", "token"}},
    };
    for (const auto& c : cases) {
        fake_.clear_requests();
        ASSERT_TRUE(people_api(parse(c.body))) << c.body;
        auto got = fake_.requests(kApi);
        ASSERT_EQ(got.size(), 1u);
        Json sent_body = got[0].json();
        EXPECT_EQ(keys_of(sent_body), c.keys) << c.body;
        EXPECT_EQ(sent_body["hwid"], hwid);
        EXPECT_EQ(sent_body["token"], fake::default_user().token);
        EXPECT_EQ(sent_body["dev"], false);
        EXPECT_EQ(sent_body["version"], "1.0.39");
        EXPECT_EQ(got[0].header("Content-Type"), "application/json");
        EXPECT_EQ(got[0].header("User-Agent"), "CorvantaApp/1.0");
    }
}

TEST_F(PeopleApi, WithoutAnAccountTheTokenIsEmpty) {
    ASSERT_TRUE(people_api(parse(R"({"a":"say","token":"guess"})")));
    EXPECT_EQ(fake_.requests(kApi).at(0).json()["token"], "");
}

// Only no answer is "net": what a reachable service sent is never "no connection".
TEST_F(PeopleApi, PassesSuccessfulRepliesThroughAndNamesTheRest) {
    struct Case {
        uint16_t status;
        std::string body;
        bool ok;
        const char* error = "";
    } cases[] = {
        {200, R"({"ok":false,"error":"muted","x":[1,2]})", true},
        {201, R"([1,"two"])", true},
        {200, "", false, "bad_reply"},
        {200, "<html>busy</html>", false, "bad_reply"},
        {403, R"({"ok":false,"error":"login"})", false, "server"},
        {500, R"({"ok":true})", false, "server"},
        {502, "<html>Bad Gateway</html>", false, "server"},
    };
    for (const auto& c : cases) {
        answer(kApi, c.status, c.body);
        auto r = people_api(parse(R"({"a":"say","text":"x"})"));
        if (c.ok) {
            ASSERT_TRUE(r) << c.body;
            EXPECT_EQ(*r, parse(c.body));
        } else {
            ASSERT_FALSE(r) << c.status << " " << c.body;
            EXPECT_EQ(r.error(), c.error);
        }
    }
    fake_.stop();
    auto r = people_api(parse(R"({"a":"say"})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "net");
}

TEST_F(PeopleApi, APollNotesItsTimeAndOnlyAnIntegerOneAsBackground) {
    struct Case {
        std::string bg;
        bool background;
    } cases[] = {
        {"1", true},     {"0", false}, {"1.0", false}, {"1e0", false}, {R"("1")", false},
        {"true", false}, {"2", false}, {"-1", false},  {"", false},
    };
    uint64_t clock = 1'700'000'000;
    set_people_clock_for_tests([&] { return clock; });
    for (const auto& c : cases) {
        ++clock;
        std::string body = c.bg.empty() ? R"({"a":"poll"})" : R"({"a":"poll","bg":)" + c.bg + "}";
        ASSERT_TRUE(people_api(parse(body))) << body;
        auto s = poll_state();
        EXPECT_EQ(s.last_ui_poll_secs, clock) << body;
        EXPECT_EQ(s.last_ui_poll_bg, c.background) << body;
    }
    EXPECT_EQ(poller_starts_, 1);
    EXPECT_TRUE(poll_state().bg_poller_started);
}

TEST_F(PeopleApi, AFailedPollStillCountsAndStartsThePoller) {
    set_people_clock_for_tests([] { return uint64_t{777}; });
    answer(kApi, 503, "{}");
    auto r = people_api(parse(R"({"a":"poll","bg":1})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "server");
    auto s = poll_state();
    EXPECT_EQ(s.last_ui_poll_secs, 777u);
    EXPECT_TRUE(s.last_ui_poll_bg);
    EXPECT_EQ(poller_starts_, 1);
}

TEST_F(PeopleApi, KeepsOnlyAStringNowOfAPollReply) {
    struct Step {
        std::string action;
        std::string reply;
        std::string kept;
    } steps[] = {
        {"poll", R"({"ok":true,"now":"2026-12-16 00:00:01"})", "2026-12-16 00:00:01"},
        {"say", R"({"ok":true,"now":"from a say"})", "2026-12-16 00:00:01"},
        {"poll", R"({"ok":true,"now":17})", "2026-12-16 00:00:01"},
        {"poll", R"(["now"])", "2026-12-16 00:00:01"},
        {"poll", R"({"ok":true,"now":"later"})", "later"},
    };
    for (const auto& s : steps) {
        answer(kApi, 200, s.reply);
        ASSERT_TRUE(people_api(parse(R"({"a":")" + s.action + R"("})"))) << s.reply;
        EXPECT_EQ(poll_state().last_poll_now, s.kept) << s.reply;
    }
}

TEST(PeopleLive, IsAlwaysTheLiveChat) {
    EXPECT_EQ(json::dump(people_live()), R"({"debug":false,"live":true})");
}

// ---- background poller -------------------------------------------------------

class BackgroundPolls : public PeopleTest {
  protected:
    // A page poll at `at` with the given bg.
    void page_poll(uint64_t at, int bg) {
        set_people_clock_for_tests([at] { return at; });
        Json body = Json::object();
        body["a"] = "poll";
        body["bg"] = bg;
        ASSERT_TRUE(people_api(body));
    }
    // Runs checks at the given times; answers those that sent.
    std::vector<uint64_t> checks(const std::vector<uint64_t>& times) {
        std::vector<uint64_t> out;
        for (uint64_t t : times)
            if (poller_check(poller_, t, [&](Json body) { bodies_.push_back(std::move(body)); }))
                out.push_back(t);
        return out;
    }
    BackgroundPoller poller_;
    std::vector<Json> bodies_;
};

TEST_F(BackgroundPolls, WaitForAHiddenPageToFallSilentAndSpaceThemselves) {
    const uint64_t t0 = 1'000'000;
    page_poll(t0, 1);
    // Every 20 s from the page's poll: the first at 100 s, then at least 60 s apart.
    std::vector<uint64_t> times;
    for (uint64_t t = t0 + 20; t <= t0 + 300; t += 20) times.push_back(t);
    EXPECT_EQ(checks(times), (std::vector<uint64_t>{t0 + 100, t0 + 160, t0 + 220, t0 + 280}));
    ASSERT_FALSE(bodies_.empty());
    EXPECT_EQ(json::dump(bodies_[0]), R"({"a":"poll","view":"","bg":1,"since":"t1"})");
}

TEST_F(BackgroundPolls, SendNothingWhileThePageKeepsPolling) {
    uint64_t t = 2'000'000;
    for (int i = 0; i < 10; ++i, t += 60) {
        page_poll(t, 1);
        EXPECT_TRUE(checks({t + 20, t + 40}).empty());
    }
}

TEST_F(BackgroundPolls, StopAfterSixHoursAndForAVisibleWindow) {
    const uint64_t t0 = 3'000'000;
    page_poll(t0, 1);
    EXPECT_EQ(checks({t0 + 21'600, t0 + 21'601, t0 + 30'000}),
              (std::vector<uint64_t>{t0 + 21'600}));

    BackgroundPoller fresh;
    poller_ = fresh;
    page_poll(t0, 0);
    EXPECT_TRUE(checks({t0 + 100, t0 + 1000, t0 + 20'000}).empty());
}

TEST_F(BackgroundPolls, AClockThatRunsBackwardsSendsNothingUntilItCatchesUp) {
    const uint64_t t0 = 4'000'000;
    page_poll(t0, 1);
    EXPECT_TRUE(checks({t0 - 500, t0 - 20, t0 + 40}).empty());
    EXPECT_EQ(checks({t0 + 100}), (std::vector<uint64_t>{t0 + 100}));
}

TEST_F(BackgroundPolls, SinceIsEmptyBeforeAnyReplyCarriedNow) {
    answer(kApi, 200, R"({"ok":true})");
    page_poll(5'000'000, 1);
    checks({5'000'100});
    ASSERT_EQ(bodies_.size(), 1u);
    EXPECT_EQ(bodies_[0]["since"], "");
}

TEST_F(BackgroundPolls, TheThreadLoopSendsThroughTheServiceAndKeepsItsNow) {
    // The loop as the program runs it, on a clock that moves 20 s per wait;
    // the third wait ends the run.
    const uint64_t t0 = 6'000'000;
    page_poll(t0, 1);
    uint64_t now = t0;
    int waits = 0;
    struct Done {};
    PollerHooks hooks{
        [&] { return now; },
        [&] {
            if (++waits > 8) throw Done{};
            now += 20;
        },
        [](Json body) { (void)people_call(std::move(body)); },
    };
    EXPECT_THROW(run_background_poller(hooks), Done);
    auto got = fake_.requests(kApi);
    ASSERT_EQ(got.size(), 3u);  // the page's poll, then two of the thread's own
    EXPECT_EQ(got[1].json()["since"], "t1");
    EXPECT_EQ(got[2].json()["since"], "t2");
    EXPECT_EQ(got[1].json()["hwid"], service::hardware_id());
    // The thread's polls are not page polls.
    EXPECT_EQ(poll_state().last_ui_poll_secs, t0);
}

}  // namespace
}  // namespace cv::people
