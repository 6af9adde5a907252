#include "service/account.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/folders.h"
#include "service/test_support.h"

namespace cv::service {
namespace {

using fake::ProgrammedReply;

class AccountTest : public ServiceTest {
  protected:
    ProgrammedReply reply(std::string body, uint16_t status = 200) {
        ProgrammedReply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
};

TEST_F(AccountTest, PasswordLoginStoresTheAccountInConfigJson) {
    auto u = fake::default_user();
    ::testing::internal::CaptureStdout();
    auto r = login_user(u.email, u.password);
    std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "OK|pro|2099-12-31|" + u.token + "|" + u.nickname);

    Config c = load_config();
    EXPECT_EQ(c.user_email, u.email);
    EXPECT_EQ(c.license_token, u.token);
    EXPECT_EQ(c.nickname, u.nickname);
    auto dir = app_data_dir();
    ASSERT_TRUE(dir);
    std::string file = cv::testing::read_text(*dir / "config.json");
    EXPECT_NE(file.find("\"license_token\":\"" + u.token + "\""), std::string::npos) << file;

    auto sent = fake_.requests("api_login.php");
    ASSERT_EQ(sent.size(), 1u);
    auto form = sent[0].form();
    ASSERT_EQ(form.size(), 4u);
    EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"email", u.email}));
    EXPECT_EQ(form[1], (std::pair<std::string, std::string>{"password", u.password}));
    EXPECT_EQ(form[2].first, "hwid");
    EXPECT_EQ(form[2].second, hardware_id());
    EXPECT_EQ(form[3].first, "pc_info");
    EXPECT_EQ(sent[0].header("User-Agent"), "CorvantaApp/1.0");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");

    EXPECT_NE(printed.find("Попытка входа: " + u.email), std::string::npos) << printed;
    EXPECT_EQ(printed.find(u.password), std::string::npos) << "the password is never printed";
    EXPECT_EQ(printed.find(u.token), std::string::npos) << "the token is never printed";
}

TEST_F(AccountTest, LoginReplyShapes) {
    struct Case {
        const char* name;
        std::string body;
        uint16_t status;
        bool ok;
        std::string error;                           // when !ok; empty: the body itself
        std::optional<std::string> token, nickname;  // stored afterwards
    };
    const std::optional<std::string> old_token = "old-token", old_nick = "Old";
    const Case cases[] = {
        {"five parts", "OK|pro|x|tok-1|  Nick  ", 200, true, "", "tok-1", "Nick"},
        {"four parts keep the nickname", "OK|pro|x|tok-2", 200, true, "", "tok-2", old_nick},
        // An OK without its token is no sign-in: nothing stored, no token lost.
        {"empty token is a bad reply", "OK|pro|x||Nick", 200, false, "bad_reply", old_token,
         old_nick},
        {"just OK is a bad reply", "OK", 200, false, "bad_reply", old_token, old_nick},
        {"three parts are a bad reply", "OK|pro|x", 200, false, "bad_reply", old_token, old_nick},
        {"status 500 with an OK body", "OK|pro|x|tok-3|N", 500, true, "", "tok-3", "N"},
        {"trailing line feed is trimmed off the token", "OK|a|b|tok-4\n", 200, true, "", "tok-4",
         old_nick},
        {"CR LF and spaces around the token", "OK|a|b| tok-6 \r\n", 200, true, "", "tok-6",
         old_nick},
        {"a token of blanks is a bad reply", "OK|a|b| \r\n", 200, false, "bad_reply", old_token,
         old_nick},
        {"blank nickname", "OK|a|b|tok-5|   ", 200, true, "", "tok-5", ""},
        {"error reply", "ERROR|Неверная почта или пароль", 200, false, "", old_token, old_nick},
        {"lower-case ok", "ok|a|b|t|n", 200, false, "", old_token, old_nick},
        {"one character", "O", 200, false, "bad_reply", old_token, old_nick},
        {"empty body", "", 200, false, "bad_reply", old_token, old_nick},
        {"a proxy's HTML page", "<html><h1>502 Bad Gateway</h1></html>", 502, false, "bad_reply",
         old_token, old_nick},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        update_config([&](Config& cfg) {
            cfg.user_email = "before@example.com";
            cfg.license_token = old_token;
            cfg.nickname = old_nick;
        });
        fake_.program("api_login.php", reply(c.body, c.status));
        auto r = login_user("typed@example.com", "pw");
        Config cfg = load_config();
        if (c.ok) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, c.body);
            EXPECT_EQ(cfg.user_email, "typed@example.com");
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error.empty() ? c.body : c.error);
            EXPECT_EQ(cfg.user_email, "before@example.com");
        }
        EXPECT_EQ(cfg.license_token, c.token);
        EXPECT_EQ(cfg.nickname, c.nickname);
    }
}

TEST_F(AccountTest, LoginWithoutAnAnswerChangesNothing) {
    update_config([](Config& c) { c.user_email = "keep@example.com"; });
    ProgrammedReply drop;
    drop.drop = true;
    fake_.program("api_login.php", drop);
    auto r = login_user("a@b.cd", "pw");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(load_config().user_email, "keep@example.com");
}

TEST_F(AccountTest, RefreshReplyShapes) {
    struct Case {
        const char* name;
        std::string body;
        uint16_t status;
        bool ok;
        std::optional<std::string> token, nickname;
    };
    auto u = fake::default_user();
    const Case cases[] = {
        {"just OK", "OK", 200, true, u.token, u.nickname},
        {"new token and nickname", "OK|pro|x|tok-new| Новый ", 200, true, "tok-new", "Новый"},
        {"empty token kept, blank nickname emptied", "OK|pro|x||  ", 200, true, u.token, ""},
        {"OK followed by letters", "OKAY|a|b|t2", 200, true, "t2", u.nickname},
        {"trailing line feed is trimmed off the token", "OK|a|b|tok-nl\n", 200, true, "tok-nl",
         u.nickname},
        {"a token of blanks keeps the old one", "OK|a|b|\r\n", 200, true, u.token, u.nickname},
        {"status 500 with an OK body", "OK|a|b|t3|n3", 500, true, "t3", "n3"},
        {"lower-case ok", "ok|a|b|t4|n4", 200, false, u.token, u.nickname},
        {"error reply", "ERROR|Сессия устарела", 200, false, u.token, u.nickname},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sign_in(u);
        fake_.program("api_status.php", reply(c.body, c.status));
        auto r = refresh_account();
        if (c.ok) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, c.body);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "Ошибка сервера: " + c.body);
        }
        Config cfg = load_config();
        EXPECT_EQ(cfg.license_token, c.token);
        EXPECT_EQ(cfg.nickname, c.nickname);
    }
    auto sent = fake_.requests("api_status.php");
    ASSERT_FALSE(sent.empty());
    auto form = sent[0].form();
    ASSERT_EQ(form.size(), 3u);
    EXPECT_EQ(form[0].first, "email");
    EXPECT_EQ(form[1], (std::pair<std::string, std::string>{"token", u.token}));
    EXPECT_EQ(form[2].first, "hwid");
}

TEST_F(AccountTest, RefreshWhenSignedOutSendsNothing) {
    auto r = refresh_account();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Вы не вошли в аккаунт");
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(AccountTest, RefreshThatRacesASignOutOrSwitchStoresNothing) {
    struct Case {
        const char* name;
        std::function<void(Config&)> meanwhile;
    };
    const Case cases[] = {
        {"sign-out",
         [](Config& c) {
             c.user_email.reset();
             c.license_token.reset();
             c.nickname.reset();
         }},
        {"same e-mail in other letter case",
         [](Config& c) { c.user_email = "Editor@Example.com"; }},
        {"other account",
         [](Config& c) {
             c.user_email = "other@example.com";
             c.license_token = "tok-other";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sign_in(fake::default_user());
        fake_.clear_requests();
        fake_.program("api_status.php", reply("OK|pro|x|tok-from-reply|FromReply"));
        fake_.hold("api_status.php");
        Result<std::string> r = fail("not run");
        std::thread refresh([&] { r = refresh_account(); });
        ASSERT_TRUE(fake_.wait_for_requests("api_status.php", 1));
        update_config(c.meanwhile);
        Config expected = load_config();
        ::testing::internal::CaptureStdout();
        fake_.release("api_status.php");
        refresh.join();
        std::string printed = ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Вы не вошли в аккаунт");
        EXPECT_NE(
            printed.find(
                "refresh_account: пока шёл запрос, аккаунт сменился или вышли — ответ не сохраняю"),
            std::string::npos);
        EXPECT_EQ(json::encode(load_config()), json::encode(expected));
    }
}

TEST_F(AccountTest, AccountApiForwardsOneStep) {
    struct Case {
        const char* name;
        std::string action;
        std::vector<std::pair<std::string, std::string>> fields;
        std::optional<ProgrammedReply> programmed;
        bool ok;
        Json value;  // when ok
        std::vector<std::pair<std::string, std::string>> sent;
    };
    const Case cases[] = {
        {"action inside fields is replaced",
         "reset_start",
         {{"action", "evil"}, {"email", "editor@example.com"}},
         std::nullopt,
         true,
         Json{{"ok", true}},
         {{"email", "editor@example.com"}, {"action", "reset_start"}}},
        {"empty fields",
         "register_start",
         {},
         std::nullopt,
         true,
         Json{{"ok", false}, {"code", "bad_email"}},
         {{"action", "register_start"}}},
        {"array reply passes",
         "x",
         {},
         ProgrammedReply{200, "[1,2]", "application/json", 0, false, 1},
         true,
         Json::array({1, 2}),
         {{"action", "x"}}},
        {"status 400 is an ordinary answer",
         "register_start",
         {},
         ProgrammedReply{400, R"({"ok":false,"code":"taken"})", "application/json", 0, false, 1},
         true,
         Json{{"ok", false}, {"code", "taken"}},
         {{"action", "register_start"}}},
        {"HTML is a bad reply",
         "x",
         {},
         ProgrammedReply{502, "<html>oops</html>", "text/html", 0, false, 1},
         false,
         nullptr,
         {{"action", "x"}}},
        {"an empty body is a bad reply",
         "x",
         {},
         ProgrammedReply{200, "", "text/plain", 0, false, 1},
         false,
         nullptr,
         {{"action", "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.clear_requests();
        if (c.programmed) fake_.program("api_app_account.php", *c.programmed);
        auto r = account_api(c.action, c.fields);
        ASSERT_EQ(r.has_value(), c.ok);
        if (c.ok)
            EXPECT_EQ(*r, c.value);
        else
            EXPECT_EQ(r.error(), "bad_reply") << "never the parser's English";
        auto sent = fake_.requests("api_app_account.php");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].form(), c.sent);
        EXPECT_EQ(sent[0].form_value("token"), "") << "no account token on these steps";
    }
}

TEST_F(AccountTest, RegistrationThenLogin) {
    fake_.set_mail_code("654321");
    const std::vector<std::pair<std::string, std::string>> start = {
        {"email", "new@example.com"}, {"nickname", "new_one"}, {"password", "secret7"}};
    EXPECT_EQ(*account_api("register_start", start), (Json{{"ok", true}}));
    auto wrong =
        account_api("register_confirm", {{"email", "new@example.com"}, {"code", "111111"}});
    EXPECT_EQ(*wrong, (Json{{"ok", false}, {"code", "bad_code"}, {"left", 4}}));
    EXPECT_EQ(*account_api("register_confirm", {{"email", "new@example.com"}, {"code", "654321"}}),
              (Json{{"ok", true}}));
    auto r = login_user("new@example.com", "secret7");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(load_config().nickname, "new_one");
}

}  // namespace
}  // namespace cv::service
