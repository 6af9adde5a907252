#include "service/account.h"

#include <cstdio>

#include "core/config.h"
#include "core/log.h"
#include "core/text.h"
#include "service/http.h"
#include "service/identity.h"

namespace cv::service {

namespace {
bool begins_ok(std::string_view reply) {
    return reply.size() >= 2 && reply.substr(0, 2) == "OK";
}
}  // namespace

Result<std::string> parse_login_reply(std::string_view email, std::string_view hwid,
                                      std::string_view reply) {
    (void)hwid;
    if (!begins_ok(reply)) {
        // "ERROR|message" is the service's word for the user; anything else
        // (an empty body, a proxy's HTML page) is not a log-in reply at all.
        if (reply.find('|') != std::string_view::npos) return fail(std::string(reply));
        app_log("Вход: ответ сервера не похож на ответ входа (" + std::to_string(reply.size()) +
                " байт)");
        return fail("bad_reply");
    }
    auto parts = split(reply, '|');
    // The token goes with every request: the reply's line end is no part of it.
    const std::string token = parts.size() >= 4 ? std::string(trim_space(parts[3])) : "";
    // A sign-in without its token would leave every later account call
    // failing: the reply lacks what it must carry, and nothing is stored.
    if (token.empty()) {
        app_log("Вход: в ответе сервера нет токена (" + std::to_string(parts.size()) + " частей)");
        return fail("bad_reply");
    }
    if (auto kept = update_config([&](Config& c) {
            c.user_email = std::string(email);
            c.license_token = token;
            if (parts.size() >= 5) c.nickname = utf8_lossy(trim_space(parts[4]));
        });
        !kept)
        return fail(kept.error());
    return std::string(reply);
}

Result<std::string> login_user(std::string_view email, std::string_view password) {
    std::string hwid = hardware_id();
    std::string info = pc_info();
    std::printf("Попытка входа: %.*s (HWID: %s)\n", static_cast<int>(email.size()), email.data(),
                hwid.c_str());
    std::fflush(stdout);
    HttpClient client = account_http_client(std::chrono::seconds(10));
    std::string body = form_encode({{"email", std::string(email)},
                                    {"password", std::string(password)},
                                    {"hwid", hwid},
                                    {"pc_info", info}});
    auto res = http_post(client, service_url("api_login.php"), kFormType, body);
    if (!res) return fail(res.error());
    return parse_login_reply(email, hwid, res->body);
}

Result<std::string> refresh_account() {
    Config before = load_config();
    if (!before.user_email) return fail(kNotSignedIn);
    const std::string request_email = *before.user_email;
    std::printf("Обновление статуса для: %s\n", request_email.c_str());
    std::fflush(stdout);

    HttpClient client = account_http_client(std::chrono::seconds(10));
    std::string body = form_encode({{"email", request_email},
                                    {"token", before.license_token.value_or("")},
                                    {"hwid", hardware_id()}});
    auto res = http_post(client, service_url("api_status.php"), kFormType, body);
    if (!res) return fail(res.error());
    const std::string& reply = res->body;
    if (!begins_ok(reply)) return fail("Ошибка сервера: " + reply);

    auto parts = split(reply, '|');
    std::string new_token = parts.size() >= 4 ? std::string(trim_space(parts[3])) : "";
    std::optional<std::string> new_nick;
    if (parts.size() >= 5) new_nick = utf8_lossy(trim_space(parts[4]));

    // A sign-out or account switch while the request was in flight wins:
    // checked first without writing anything, then again under the config
    // lock together with the change.
    Config now = load_config();
    bool same_account = now.user_email && *now.user_email == request_email;
    if (same_account) {
        update_config([&](Config& c) {
            same_account = c.user_email && *c.user_email == request_email;
            if (!same_account) return;
            if (!new_token.empty()) c.license_token = new_token;
            if (new_nick) c.nickname = *new_nick;
        });
    }
    if (!same_account) {
        app_log("refresh_account: пока шёл запрос, аккаунт сменился или вышли — ответ не сохраняю");
        return fail(kNotSignedIn);
    }
    return reply;
}

Result<Json> account_api(std::string_view action,
                         const std::vector<std::pair<std::string, std::string>>& fields) {
    HttpClient client = account_http_client(std::chrono::seconds(25));
    FormFields form;
    for (const auto& [k, v] : fields)
        if (k != "action") form.emplace_back(k, v);
    form.emplace_back("action", std::string(action));
    auto res = http_post(client, service_url("api_app_account.php"), kFormType, form_encode(form));
    if (!res) return fail(res.error());
    auto parsed = json::parse(res->body);
    if (!parsed) {
        // The parser's English is the log's; the screen hears "bad_reply".
        app_log("account_api " + std::string(action) + ": ответ не JSON: " + parsed.error());
        return fail("bad_reply");
    }
    return parsed;
}

}  // namespace cv::service
