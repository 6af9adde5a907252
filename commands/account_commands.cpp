// The account, feedback and inbox commands. Async rows block on the network;
// the dispatcher runs them on the blocking pool.
#include <map>

#include "commands/dispatcher.h"
#include "commands/groups.h"
#include "core/config.h"
#include "service/account.h"
#include "service/browser_login.h"
#include "service/feedback.h"
#include "service/inbox.h"

namespace cv::cmd {

namespace {

Json optional_text(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Reply text_reply(Result<std::string> r) {
    if (!r) return fail(std::move(r.error()));
    return Json(std::move(*r));
}

Reply login_user(const Call& call) {
    auto email = arg<std::string>(call, "email");
    if (!email) return fail(email.error());
    auto pass = arg<std::string>(call, "pass");
    if (!pass) return fail(pass.error());
    return text_reply(service::login_user(*email, *pass));
}

Reply account_api(const Call& call) {
    auto action = arg<std::string>(call, "action");
    if (!action) return fail(action.error());
    auto fields = arg<std::map<std::string, std::string>>(call, "fields");
    if (!fields) return fail(fields.error());
    std::vector<std::pair<std::string, std::string>> pairs(fields->begin(), fields->end());
    return service::account_api(*action, pairs);
}

Reply send_feedback(const Call& call) {
    service::FeedbackInput in;
    auto topic = arg<std::string>(call, "topic");
    if (!topic) return fail(topic.error());
    auto message = arg<std::string>(call, "message");
    if (!message) return fail(message.error());
    in.topic = std::move(*topic);
    in.message = std::move(*message);
    for (auto [key, slot] :
         {std::pair{"email", &in.email}, std::pair{"kind", &in.kind},
          std::pair{"context", &in.context}, std::pair{"screenshot", &in.screenshot}}) {
        auto v = opt_arg<std::string>(call, key);
        if (!v) return fail(v.error());
        *slot = std::move(*v);
    }
    auto sent = service::send_feedback(in);
    if (!sent) return fail(sent.error());
    return Json(nullptr);
}

Reply inbox_read(const Call& call) {
    auto ids = arg<std::vector<int64_t>>(call, "ids");
    if (!ids) return fail(ids.error());
    return Json(service::inbox_read(*ids));
}

}  // namespace

std::vector<Row> account_commands() {
    // The dispatcher answers browser_login_cancel itself, on this counter.
    service::use_generation_counter(browser_login_cancel_count());
    return {
        {"get_saved_email", Kind::sync,
         [](const Call&) -> Reply { return optional_text(load_config().user_email); }},
        {"get_nickname", Kind::sync,
         [](const Call&) -> Reply { return optional_text(load_config().nickname); }},
        {"login_user", Kind::async, login_user},
        {"browser_login", Kind::async,
         [](const Call&) { return text_reply(service::browser_login()); }},
        {"refresh_account", Kind::async,
         [](const Call&) { return text_reply(service::refresh_account()); }},
        {"account_api", Kind::async, account_api},
        {"send_feedback", Kind::async, send_feedback},
        {"inbox_fetch", Kind::async, [](const Call&) -> Reply { return service::inbox_fetch(); }},
        {"inbox_read", Kind::async, inbox_read},
    };
}

}  // namespace cv::cmd
