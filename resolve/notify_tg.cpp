#include "resolve/notify_tg.h"

#include <mutex>

#include "service/http.h"
#include "service/identity.h"

namespace cv::resolve {

namespace {

struct ServiceSlot {
    std::mutex mu;
    TelegramService service;
};
ServiceSlot& service_slot() {
    static ServiceSlot s;
    return s;
}

// The account token and the one service address setting of the web-service client.
std::string default_token() {
    return service::stored_auth_token();
}

std::string default_base_url() {
    std::string base = service::service_base();
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

}  // namespace

void set_telegram_service(TelegramService service) {
    auto& s = service_slot();
    std::lock_guard lock(s.mu);
    s.service = std::move(service);
}

Result<Json> notify_tg(const TelegramCall& call) {
    static const char* actions[] = {"send", "test", "link", "status", "unlink"};
    bool known = false;
    for (const char* a : actions) known = known || call.action == a;
    if (!known) return fail("bad");

    TelegramService service;
    {
        auto& s = service_slot();
        std::lock_guard lock(s.mu);
        service = s.service;
    }
    std::string token = service.auth_token ? service.auth_token() : default_token();
    if (token.empty()) return fail("login");
    std::string lang = call.lang && *call.lang == "en" ? "en" : "ru";
    std::string data = call.data && !call.data->is_null() ? json::dump(*call.data) : "";

    static const service::HttpClient client = service::make_client(
        service::kUserAgent, std::chrono::seconds(8), std::chrono::seconds(45));
    auto answer = service::http_post(
        client,
        (service.base_url ? service.base_url() : default_base_url()) + "/api_studio_notify.php",
        service::kFormType,
        service::form_encode(
            {{"token", token}, {"a", call.action}, {"lang", lang}, {"data", data}}));
    if (!answer) return fail("net");
    if (answer->status == 401) return fail("login");
    auto value = json::parse(answer->body);
    if (!value) return fail("net");
    Json reply = json::without_marks(*value);
    if (reply.is_object()) {
        auto it = reply.find("error");
        if (it != reply.end() && it->is_string()) return fail(it->get<std::string>());
    }
    return reply;
}

}  // namespace cv::resolve
