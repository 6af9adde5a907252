// The account, feedback and inbox commands. Async rows block on the network;
// the dispatcher runs them on the blocking pool.
#include <map>

#include "commands/args.h"
#include "commands/groups.h"
#include "core/config.h"
#include "service/account.h"
#include "service/browser_login.h"
#include "service/feedback.h"
#include "service/inbox.h"

namespace cv::cmd {

namespace {

struct LoginArgs {
    NameText email;
    NameText pass;
};
auto json_record(LoginArgs*) {
    using namespace json;
    return record<LoginArgs>("LoginArgs", field("email", &LoginArgs::email, required),
                             field("pass", &LoginArgs::pass, required));
}

struct AccountApiArgs {
    NameText action;
    std::map<std::string, MessageText> fields;
};
auto json_record(AccountApiArgs*) {
    using namespace json;
    return record<AccountApiArgs>("AccountApiArgs",
                                  field("action", &AccountApiArgs::action, required),
                                  field("fields", &AccountApiArgs::fields, required));
}

}  // namespace

std::vector<Row> account_commands() {
    return {
        row("get_saved_email", Kind::sync, [] { return load_config().user_email; }),
        row("get_nickname", Kind::sync, [] { return load_config().nickname; }),
        row<LoginArgs>("login_user", Kind::async,
                       [](const LoginArgs& a) { return service::login_user(a.email, a.pass); }),
        row("browser_login", Kind::async, &service::browser_login),
        row("browser_login_cancel", Kind::sync, &service::browser_login_cancel),
        row("refresh_account", Kind::async, &service::refresh_account),
        row<AccountApiArgs>(
            "account_api", Kind::async,
            [](const AccountApiArgs& a) {
                return service::account_api(a.action, {a.fields.begin(), a.fields.end()});
            }),
        row<service::FeedbackInput>("send_feedback", Kind::async, &service::send_feedback),
        row("inbox_fetch", Kind::async, &service::inbox_fetch),
        row<One<"ids", std::vector<int64_t>>>(
            "inbox_read", Kind::async, [](const auto& a) { return service::inbox_read(a.value); }),
    };
}

}  // namespace cv::cmd
