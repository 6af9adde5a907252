#pragma once
// Telegram notifications: every action goes to the web service's
// api_studio_notify.php with the account token; the service does the rest.
#include <functional>
#include <optional>
#include <string>

#include "core/bounded.h"
#include "core/json.h"

namespace cv::resolve {

struct TelegramCall {
    NameText action;           // "send", "test", "link", "status", "unlink"
    std::optional<Json> data;  // none or null: the empty field
    std::optional<NameText> lang;
};
// The `notify_tg` arguments: {a, data, lang}.
inline auto json_record(TelegramCall*) {
    using namespace json;
    return record<TelegramCall>("TelegramCall", field("a", &TelegramCall::action, required),
                                field("data", &TelegramCall::data),
                                field("lang", &TelegramCall::lang));
}

// The service's answer unchanged, or "bad", "login", "net" or the service's
// own `error` text. Blocks for the exchange (at most 45 s).
Result<Json> notify_tg(const TelegramCall& call);

// Where the account token and the service address come from (the service
// client fills these at start-up). Defaults: config's license_token, and
// CV_API_BASE or the product's origin.
struct TelegramService {
    std::function<std::string()> auth_token;
    std::function<std::string()> base_url;  // no trailing slash
};
void set_telegram_service(TelegramService service);

}  // namespace cv::resolve
