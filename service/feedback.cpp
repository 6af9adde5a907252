#include "service/feedback.h"

#include "core/app_info.h"
#include "core/config.h"
#include "core/log.h"
#include "core/text.h"
#include "service/http.h"
#include "service/identity.h"

namespace cv::service {

namespace {
constexpr const char* kSendFailed = "Не удалось отправить сообщение";
}

FeedbackMessage compose_feedback(const FeedbackInput& input, const std::string& os_name) {
    Config config = load_config();
    FeedbackMessage m;
    m.topic = input.topic;
    if (config.user_email && !is_blank(*config.user_email))
        m.email = *config.user_email;
    else
        m.email = input.email.value_or("");
    m.token = config.license_token.value_or("");
    m.kind = input.kind.value_or("");
    m.version = kAppVersion;
    m.os = os_name;
    m.context = input.context.value_or("");
    m.screenshot = input.screenshot.value_or("");

    std::string meta = "Studio " + m.version + " · " + os_name;
    if (input.context && !is_blank(*input.context)) meta += " · " + *input.context;
    m.message = utf8_lossy(trim_space(input.message)) + "\n\n— " + meta;
    if (input.screenshot) m.message += " · снимок окна приложен";
    return m;
}

Status send_feedback(const FeedbackInput& input) {
    if (is_blank(input.topic) || is_blank(input.message)) return fail("Заполните тему и сообщение");
    FeedbackMessage m = compose_feedback(input, os_long_name());
    HttpClient client = account_http_client(std::chrono::seconds(30));
    auto res = http_post(client, service_url("api_main_feedback.php"), kJsonType, json::encode(m));
    if (!res) return fail("Нет связи с сервером. Проверьте интернет.");
    auto reply = json::parse(res->body);
    if (!reply) {
        app_logf("Отзыв: ответ сервиса не разобрался: {}", reply.error());
        return fail(kServiceBadReply);
    }
    if (reply->is_object()) {
        auto ok = reply->find("success");
        if (ok != reply->end() && ok->is_boolean() && ok->get<bool>()) return {};
        auto err = reply->find("error");
        // An empty error text would reach the user as a blank message.
        if (err != reply->end() && err->is_string() && !is_blank(err->get<std::string>()))
            return fail(err->get<std::string>());
    }
    return fail(kSendFailed);
}

}  // namespace cv::service
