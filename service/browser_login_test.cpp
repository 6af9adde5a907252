#include "service/browser_login.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/events.h"
#include "core/text.h"
#include "platform/launcher.h"
#include "service/test_support.h"

namespace cv::service {
namespace {

std::string query_value(std::string_view url, std::string_view key) {
    auto q = url.find('?');
    if (q == std::string_view::npos) return "";
    for (const auto& pair : split(url.substr(q + 1), '&')) {
        auto eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == key) return pair.substr(eq + 1);
    }
    return "";
}

// One raw request to the callback listener; the status line of its answer.
std::string raw_get(uint16_t port, const std::string& target) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return "connect failed";
    }
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[512];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, n);
    close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

class BrowserLoginTest : public ServiceTest {
  protected:
    void TearDown() override {
        platform::set_launcher_hook(nullptr);
        ServiceTest::TearDown();
    }
    // The desktop opens the connect page; `site` plays what follows.
    void on_open(std::function<void(std::string url)> site) {
        platform::set_launcher_hook(
            [this, site](std::string_view verb, std::string_view target) -> Status {
                EXPECT_EQ(verb, "open");
                opened_url = std::string(target);
                opened.store(true);
                std::thread(site, std::string(target)).detach();
                return {};
            });
    }
    std::string opened_url;
    std::atomic<bool> opened{false};
};

TEST_F(BrowserLoginTest, CompletesThroughTheSiteWithTheChallengeChecked) {
    on_open([](std::string url) { (void)fake::browse(url); });
    auto r = browser_login();
    ASSERT_TRUE(r) << r.error();
    auto u = fake::default_user();
    EXPECT_EQ(*r, "OK|pro|2099-12-31|" + u.token + "|" + u.nickname + "|email=" + u.email);
    Config c = load_config();
    EXPECT_EQ(c.user_email, u.email);
    EXPECT_EQ(c.license_token, u.token);
    EXPECT_EQ(c.nickname, u.nickname);

    EXPECT_EQ(opened_url.rfind(fake_.base_url() + "/studio_connect.php?port=", 0), 0u)
        << opened_url;
    std::string state = query_value(opened_url, "state"), challenge = query_value(opened_url, "ch");
    EXPECT_EQ(state.size(), 32u);
    EXPECT_EQ(challenge.size(), 64u);
    auto exchange = fake_.requests("api_login.php");
    ASSERT_EQ(exchange.size(), 1u);
    auto form = exchange[0].form();
    ASSERT_EQ(form.size(), 4u);
    EXPECT_EQ(form[0].first, "bcode");
    EXPECT_EQ(form[1].first, "verifier");
    EXPECT_EQ(form[1].second.size(), 64u);
    EXPECT_EQ(sha256_hex(form[1].second), challenge);
    EXPECT_EQ(form[2], (std::pair<std::string, std::string>{"hwid", hardware_id()}));
    EXPECT_EQ(form[3].first, "pc_info");
    // The browser ends on the site's result page.
    ASSERT_TRUE(fake_.wait_for_requests("studio_connect.php", 2));
    EXPECT_EQ(fake_.requests("studio_connect.php")[1].query, "done=ok");
}

TEST_F(BrowserLoginTest, RefusesForeignAndMalformedCallbacksAndKeepsWaiting) {
    std::promise<std::vector<std::string>> answers;
    on_open([&answers](std::string url) {
        uint16_t port = static_cast<uint16_t>(std::stoi(query_value(url, "port")));
        std::string state = query_value(url, "state");
        std::string wrong_state = state;
        wrong_state[5] = wrong_state[5] == 'a' ? 'b' : 'a';
        std::vector<std::string> got = {
            raw_get(port, "/favicon.ico"),
            raw_get(port, "/cb?code=" + std::string(129, 'a') + "&state=" + state),
            raw_get(port, "/cb?code=abc&state=" + wrong_state),
            raw_get(port, "/cb?code=ab-c&state=" + state),
            raw_get(port, "/cb?state=" + state),
        };
        answers.set_value(got);
        (void)fake::browse(url);
    });
    auto r = browser_login();
    ASSERT_TRUE(r) << r.error();
    auto got = answers.get_future().get();
    EXPECT_EQ(got, (std::vector<std::string>{"HTTP/1.1 404 Not Found", "HTTP/1.1 400 Bad Request",
                                             "HTTP/1.1 400 Bad Request", "HTTP/1.1 400 Bad Request",
                                             "HTTP/1.1 400 Bad Request"}));
    EXPECT_EQ(fake_.requests("api_login.php").size(), 1u)
        << "only the valid callback was exchanged";
}

TEST_F(BrowserLoginTest, CallbackGetsTheRedirectToTheResultPage) {
    fake_.program("api_login.php", {200, "OK|pro|x|tok|nick", "text/plain", 0, false, 0});
    std::promise<std::string> answer;
    on_open([&answer](std::string url) {
        uint16_t port = static_cast<uint16_t>(std::stoi(query_value(url, "port")));
        answer.set_value(raw_get(port, "/cb?code=Abc123&state=" + query_value(url, "state")));
    });
    update_config([](Config& c) { c.user_email = "keep@example.com"; });
    auto r = browser_login();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "ERROR|Сайт не прислал почту аккаунта");
    EXPECT_EQ(answer.get_future().get(), "HTTP/1.1 302 Found");
    EXPECT_EQ(load_config().user_email, "keep@example.com");
    EXPECT_FALSE(load_config().license_token);
}

TEST_F(BrowserLoginTest, ExchangeOutcomes) {
    struct Case {
        const char* name;
        fake::ProgrammedReply reply;
        bool ok;
        std::string error;  // empty: any transport error text
    };
    const Case cases[] = {
        {"refused exchange",
         {200, "ERROR|Код устарел", "text/plain", 0, false, 1},
         false,
         "ERROR|Код устарел"},
        {"no answer", {200, "", "text/plain", 0, true, 1}, false, ""},
        {"status 500 with OK and e-mail",
         {500, "OK|a|b|t9|n9|email= x@y.zz ", "text/plain", 0, false, 1},
         true,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.program("api_login.php", c.reply);
        std::promise<std::string> status;
        on_open([&status](std::string url) {
            uint16_t port = static_cast<uint16_t>(std::stoi(query_value(url, "port")));
            status.set_value(raw_get(port, "/cb?code=c0de&state=" + query_value(url, "state")));
        });
        auto r = browser_login();
        EXPECT_EQ(status.get_future().get(), "HTTP/1.1 302 Found");
        ASSERT_EQ(r.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(load_config().user_email, "x@y.zz");
            EXPECT_EQ(load_config().license_token, "t9");
        } else if (!c.error.empty()) {
            EXPECT_EQ(r.error(), c.error);
        } else {
            EXPECT_FALSE(r.error().empty());
        }
    }
}

TEST_F(BrowserLoginTest, CancelEndsTheWaitAtOnceAndReleasesThePort) {
    on_open([](std::string) {});
    auto waiting = std::async(std::launch::async, [] { return browser_login(); });
    while (!opened.load()) std::this_thread::yield();
    uint16_t port = static_cast<uint16_t>(std::stoi(query_value(opened_url, "port")));
    auto t0 = std::chrono::steady_clock::now();
    browser_login_cancel();
    auto r = waiting.get();
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cancel");
    // Not waited out: the log-in waits 10 min for its callback otherwise.
    EXPECT_LT(took, std::chrono::minutes(1));
    EXPECT_EQ(raw_get(port, "/cb?code=a&state=b"), "connect failed");
}

TEST_F(BrowserLoginTest, ANewerAttemptCancelsTheFirst) {
    on_open([](std::string) {});
    auto first = std::async(std::launch::async, [] { return browser_login(); });
    while (!opened.load()) std::this_thread::yield();
    std::string first_url = opened_url;
    opened.store(false);
    on_open([](std::string url) { (void)fake::browse(url); });
    auto second = browser_login();
    auto r1 = first.get();
    ASSERT_FALSE(r1);
    EXPECT_EQ(r1.error(), "cancel");
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(query_value(first_url, "state"), query_value(opened_url, "state"));
}

TEST_F(BrowserLoginTest, DeadlineEndsWithTimeout) {
    // Every reading of the clock is 601 s after the one before, so the first
    // check after the deadline was set already finds it passed.
    std::atomic<int64_t> readings{0};
    set_clocks_for_tests(nullptr, [&] {
        return std::chrono::steady_clock::now() + std::chrono::seconds(601 * readings++);
    });
    on_open([](std::string) {});
    auto r = browser_login();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "timeout");
}

TEST_F(BrowserLoginTest, WithNoBrowserTheAddressReachesThePageAndOpenedByHandCompletes) {
    platform::set_launcher_hook(
        [](std::string_view, std::string_view) -> Status { return fail("no browser here"); });
    // The page gets the address; the user opens it in a browser of their own.
    set_event_sink([](std::string_view name, const Json& payload, std::string_view) {
        if (name != "browser-login-address") return;
        std::thread([url = payload.value("url", std::string())] {
            (void)fake::browse(url);
        }).detach();
    });
    struct UnsetSink {
        ~UnsetSink() { set_event_sink(nullptr); }
    } unset;
    auto r = browser_login();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(load_config().user_email, fake::default_user().email);
}

}  // namespace
}  // namespace cv::service
