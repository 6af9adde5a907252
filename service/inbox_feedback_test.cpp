#include <gtest/gtest.h>

#include "service/feedback.h"
#include "service/http.h"
#include "service/inbox.h"
#include "service/test_support.h"

namespace cv::service {
namespace {

using fake::ProgrammedReply;

class InboxTest : public ServiceTest {};

TEST_F(InboxTest, NotSignedInSendsNothing) {
    EXPECT_EQ(inbox_fetch(), Json::array());
    EXPECT_FALSE(inbox_read({1, 2}));
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(InboxTest, ListAndReadAgainstTheService) {
    sign_in(fake::default_user());
    Json first = {{"id", 7}, {"text", "Привет"}, {"at", "2026-12-01T10:00:00Z"}, {"extra", {1, 2}}};
    Json odd = {{"id", -3}, {"at", "2026-12-02T10:00:00Z"}};
    fake_.add_inbox_item(first);
    fake_.add_inbox_item(odd);
    EXPECT_EQ(inbox_fetch(), Json::array({first, odd})) << "items pass through untouched";
    EXPECT_TRUE(inbox_read({7, 7}));
    EXPECT_EQ(fake_.read_ids(), (std::vector<int64_t>{7, 7}));
    EXPECT_EQ(inbox_fetch(), Json::array({odd}));
    EXPECT_TRUE(inbox_read({}));

    auto sent = fake_.requests("api_studio_inbox.php");
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].body, R"({"action":"list","token":")" + fake::default_user().token + "\"}");
    EXPECT_EQ(sent[1].body,
              R"({"action":"read","ids":[7,7],"token":")" + fake::default_user().token + "\"}");
    EXPECT_EQ(sent[3].json()["ids"], Json::array());
    EXPECT_EQ(sent[0].header("User-Agent"), "");
}

TEST_F(InboxTest, OnlyAConfirmedReplyCounts) {
    sign_in(fake::default_user());
    struct Case {
        const char* name;
        ProgrammedReply reply;
        Json fetched;
        bool read;
    };
    const Json items = Json::array({Json{{"id", 1}, {"text", "a"}}});
    const Case cases[] = {
        {"confirmed",
         {200, R"({"ok":true,"items":[{"id":1,"text":"a"}]})", "application/json", 0, false, 0},
         items,
         true},
        {"no items", {200, R"({"ok":true})", "application/json", 0, false, 0}, Json::array(), true},
        {"items an object",
         {200, R"({"ok":true,"items":{"id":1}})", "application/json", 0, false, 0},
         Json::array(),
         true},
        {"items a text",
         {200, R"({"ok":true,"items":"x"})", "application/json", 0, false, 0},
         Json::array(),
         true},
        {"status 500",
         {500, R"({"ok":true,"items":[{"id":1,"text":"a"}]})", "application/json", 0, false, 0},
         Json::array(),
         false},
        {"ok is 1",
         {200, R"({"ok":1,"items":[]})", "application/json", 0, false, 0},
         Json::array(),
         false},
        {"ok is a text",
         {200, R"({"ok":"true","items":[]})", "application/json", 0, false, 0},
         Json::array(),
         false},
        {"ok false",
         {200, R"({"ok":false})", "application/json", 0, false, 0},
         Json::array(),
         false},
        {"not JSON", {200, "<html>", "text/html", 0, false, 0}, Json::array(), false},
        {"an array", {200, "[1]", "application/json", 0, false, 0}, Json::array(), false},
        {"dropped", {200, "", "application/json", 0, true, 0}, Json::array(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.program("api_studio_inbox.php", c.reply);
        EXPECT_EQ(inbox_fetch(), c.fetched);
        EXPECT_EQ(inbox_read({1}), c.read);
    }
}

class FeedbackTest : public ServiceTest {};

TEST_F(FeedbackTest, ComposesTheMessageAndPostsItInFieldOrder) {
    sign_in(fake::default_user());
    FeedbackInput in{
        "Идея: кнопка", "  Сделайте кнопку  ", "typed@example.com", "idea", "Music", ""};
    auto r = send_feedback(in);
    ASSERT_TRUE(r) << r.error();
    auto sent = fake_.requests("api_main_feedback.php");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    Json body = sent[0].json();
    std::vector<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"topic", "message", "email", "token", "kind",
                                              "version", "os", "context", "screenshot"}));
    const std::string os = body["os"];
    EXPECT_FALSE(os.empty());
    EXPECT_EQ(body["message"],
              "Сделайте кнопку\n\n— Studio 1.0.39 · " + os + " · Music · снимок окна приложен");
    EXPECT_EQ(body["email"], fake::default_user().email) << "the account's e-mail wins";
    EXPECT_EQ(body["token"], fake::default_user().token);
    EXPECT_EQ(body["screenshot"], "");
}

TEST_F(FeedbackTest, CompositionRules) {
    struct Case {
        const char* name;
        std::optional<std::string> stored_email;
        FeedbackInput in;
        std::string email;
        std::string message_tail;  // after "— Studio 1.0.39 · <os>"
        std::string context;
    };
    const Case cases[] = {
        {"blank context left out of the meta line",
         std::nullopt,
         {"t", "m", "a@b.cd", std::nullopt, "   ", std::nullopt},
         "a@b.cd",
         "",
         "   "},
        {"blank stored e-mail does not count",
         "  ",
         {"t", "m", "a@b.cd", std::nullopt, std::nullopt, std::nullopt},
         "a@b.cd",
         "",
         ""},
        {"nothing at all",
         std::nullopt,
         {"t", "m", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         "",
         "",
         ""},
        {"context kept untrimmed",
         std::nullopt,
         {"t", "m", std::nullopt, std::nullopt, " Sound FX, настройки", "data:x"},
         "",
         " ·  Sound FX, настройки · снимок окна приложен",
         " Sound FX, настройки"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        update_config([&](Config& cfg) { cfg.user_email = c.stored_email; });
        FeedbackMessage m = compose_feedback(c.in, "OS");
        EXPECT_EQ(m.email, c.email);
        EXPECT_EQ(m.message, "m\n\n— Studio 1.0.39 · OS" + c.message_tail);
        EXPECT_EQ(m.context, c.context);
    }
}

TEST_F(FeedbackTest, Outcomes) {
    struct Case {
        const char* name;
        std::optional<ProgrammedReply> reply;
        FeedbackInput in;
        std::optional<std::string> error;  // none: success
    };
    const FeedbackInput ok_in{"t", "m", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    const Case cases[] = {
        {"blank topic", std::nullopt, {"  ", "m", {}, {}, {}, {}}, "Заполните тему и сообщение"},
        {"blank message", std::nullopt, {"t", "\n", {}, {}, {}, {}}, "Заполните тему и сообщение"},
        {"accepted", std::nullopt, ok_in, std::nullopt},
        {"status 500 with success",
         ProgrammedReply{500, R"({"success":true})", "application/json", 0, false, 1}, ok_in,
         std::nullopt},
        {"success as a string",
         ProgrammedReply{200, R"({"success":"true"})", "application/json", 0, false, 1}, ok_in,
         "Не удалось отправить сообщение"},
        {"service error text",
         ProgrammedReply{200, R"({"success":false,"error":"Спам"})", "application/json", 0, false,
                         1},
         ok_in, "Спам"},
        {"empty error text still reads",
         ProgrammedReply{200, R"({"success":false,"error":""})", "application/json", 0, false, 1},
         ok_in, "Не удалось отправить сообщение"},
        {"no connection", ProgrammedReply{200, "", "application/json", 0, true, 1}, ok_in,
         "Нет связи с сервером. Проверьте интернет."},
        // A reply that is no JSON says so in the program's words, not the parser's.
        {"a page instead of JSON", ProgrammedReply{200, "<html>", "text/html", 0, false, 1}, ok_in,
         kServiceBadReply},
        {"garbage after a long start",
         ProgrammedReply{200, std::string(2560, ' ') + "}{", "application/json", 0, false, 1},
         ok_in, kServiceBadReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.clear_requests();
        if (c.reply) fake_.program("api_main_feedback.php", *c.reply);
        auto r = send_feedback(c.in);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error);
        } else {
            EXPECT_TRUE(r) << r.error();
        }
    }
    fake_.program("api_main_feedback.php", {200, "<html>", "text/html", 0, false, 1});
    auto html = send_feedback(ok_in);
    ASSERT_FALSE(html);
    EXPECT_FALSE(html.error().empty());
}

}  // namespace
}  // namespace cv::service
