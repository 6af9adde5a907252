#include "resolve/notify_tg.h"

#include <mutex>

#include "resolve/notify_http.h"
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

    HttpExchange request;
    request.method = "POST";
    request.url =
        (service.base_url ? service.base_url() : default_base_url()) + "/api_studio_notify.php";
    request.headers = {"Content-Type: application/x-www-form-urlencoded"};
    request.body =
        form_encode({{"token", token}, {"a", call.action}, {"lang", lang}, {"data", data}});
    request.user_agent = "CorvantaApp/1.0";
    request.connect_timeout_ms = 8000;
    request.total_timeout_ms = 45000;
    auto answer = http_exchange(request);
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
