#include "resolve/notify_tg.h"

#include <gtest/gtest.h>

#include <mutex>

#include "resolve/effects_test_support.h"
#include "service/http.h"

namespace cv::resolve {
namespace {

namespace fs = std::filesystem;

using testing::LoopbackServer;

// The web service: records each form and answers what the test programmed.
struct FakeNotifyService {
    LoopbackServer http;
    std::mutex mu;
    std::vector<httplib::Request> seen;
    int status = 200;
    std::string body = "{\"ok\":true}";
    std::string token = "tok-1";
    FakeNotifyService() {
        http.server.Post("/api_studio_notify.php",
                         [this](const httplib::Request& req, httplib::Response& res) {
                             std::lock_guard lock(mu);
                             seen.push_back(req);
                             res.status = status;
                             res.set_content(body, "application/json");
                         });
        http.start();
        set_telegram_service({[this] { return token; }, [this] { return http.base(); }});
    }
    ~FakeNotifyService() { set_telegram_service({}); }
};

TEST(NotifyTg, RefusedBeforeAnyRequest) {
    FakeNotifyService svc;
    for (std::string a : {"Send", "delete", "", "status "})
        EXPECT_EQ(notify_tg({a, {}, {}}).error(), "bad") << a;
    svc.token = "";
    for (std::string a : {"send", "test", "link", "status", "unlink"})
        EXPECT_EQ(notify_tg({a, {}, {}}).error(), "login");
    EXPECT_TRUE(svc.seen.empty());
}

TEST(NotifyTg, FormFields) {
    FakeNotifyService svc;
    struct Case {
        std::optional<Json> data;
        std::optional<std::string> lang;
        const char* want_lang;
        const char* want_data;
    };
    Json outcome = Json::parse(
        R"({"st":"done","project":"Фильм","files":[{"name":"a.mp4","ms":5,"err":""}],"ms":5})");
    const Case cases[] = {
        {std::nullopt, std::nullopt, "ru", ""},
        {Json(nullptr), std::string("EN"), "ru", ""},
        {Json("abc"), std::string("de"), "ru", "\"abc\""},
        {outcome, std::string("en"), "en",
         R"({"st":"done","project":"Фильм","files":[{"name":"a.mp4","ms":5,"err":""}],"ms":5})"},
    };
    for (const auto& c : cases) {
        auto r = notify_tg({"send", c.data, c.lang});
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(*r, Json::parse("{\"ok\":true}"));
        const auto& req = svc.seen.back();
        EXPECT_EQ(req.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(req.get_header_value("User-Agent"), "CorvantaApp/1.0");
        EXPECT_EQ(req.get_param_value("token"), "tok-1");
        EXPECT_EQ(req.get_param_value("a"), "send");
        EXPECT_EQ(req.get_param_value("lang"), c.want_lang);
        EXPECT_EQ(req.get_param_value("data"), c.want_data);
        EXPECT_TRUE(req.has_param("data"));
        EXPECT_EQ(req.body.find("token="), 0u);  // fields in order: token, a, lang, data
        EXPECT_LT(req.body.find("&a="), req.body.find("&lang="));
        EXPECT_LT(req.body.find("&lang="), req.body.find("&data="));
    }
}

TEST(NotifyTg, Answers) {
    FakeNotifyService svc;
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> error;
        Json value;
    };
    const std::vector<Case> cases = {
        {401, "{\"linked\":true}", "login", nullptr},
        {200, "not json", "net", nullptr},
        {200, "{\"error\":\"blocked\"}", "blocked", nullptr},
        {200, "{\"error\":\"not_linked\"}", "not_linked", nullptr},
        {200, "{\"error\":true}", std::nullopt, Json::parse("{\"error\":true}")},
        {500, "{\"linked\":false,\"name\":\"\"}", std::nullopt,
         Json::parse("{\"linked\":false,\"name\":\"\"}")},
        {200, "[1,2]", std::nullopt, Json::parse("[1,2]")},
        {200, "7", std::nullopt, Json(7)},
        // A reply past the web service's bound is cut off as a failed exchange.
        {200, "\"" + std::string(service::kMaxReplyBytes, 'x') + "\"", "net", nullptr},
    };
    for (const auto& c : cases) {
        svc.status = c.status;
        svc.body = c.body;
        auto r = notify_tg({"status", {}, {}});
        if (c.error) {
            ASSERT_FALSE(r.has_value()) << c.body.substr(0, 80);
            EXPECT_EQ(r.error(), *c.error);
        } else {
            ASSERT_TRUE(r.has_value()) << c.body << ": " << r.error();
            EXPECT_EQ(*r, c.value);
        }
    }
}

TEST(NotifyTg, NoServiceIsNet) {
    LoopbackServer closed;
    closed.start();
    std::string base = closed.base();
    closed.server.stop();
    set_telegram_service({[] { return std::string("t"); }, [base] { return base; }});
    EXPECT_EQ(notify_tg({"test", {}, {}}).error(), "net");
    set_telegram_service({});
}

}  // namespace
}  // namespace cv::resolve
