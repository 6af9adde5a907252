#include "service/inbox.h"

#include "service/http.h"
#include "service/identity.h"

namespace cv::service {

namespace {
struct InboxList {
    std::string action;
};
inline auto json_record(InboxList*) {
    using namespace json;
    return record<InboxList>("InboxList", field("action", &InboxList::action));
}
struct InboxRead {
    std::string action;
    std::vector<int64_t> ids;
};
inline auto json_record(InboxRead*) {
    using namespace json;
    return record<InboxRead>("InboxRead", field("action", &InboxRead::action),
                             field("ids", &InboxRead::ids));
}
}  // namespace

std::optional<Json> fetch_inbox(Json body) {
    std::string token = stored_auth_token();
    if (token.empty()) return std::nullopt;
    body["token"] = token;
    HttpClient client = make_client("", std::chrono::milliseconds(0), std::chrono::seconds(8));
    auto res = http_post(client, service_url("api_studio_inbox.php"), kJsonType, json::dump(body));
    if (!res || res->status < 200 || res->status > 299) return std::nullopt;
    auto reply = json::parse(res->body);
    if (!reply || !reply->is_object()) return std::nullopt;
    auto ok = reply->find("ok");
    if (ok == reply->end() || !ok->is_boolean() || !ok->get<bool>()) return std::nullopt;
    return json::without_marks(*reply);
}

Json inbox_fetch() {
    auto reply = fetch_inbox(json::to_json(InboxList{"list"}));
    if (reply) {
        auto items = reply->find("items");
        if (items != reply->end() && items->is_array()) return *items;
    }
    return Json::array();
}

bool inbox_read(const std::vector<int64_t>& ids) {
    return fetch_inbox(json::to_json(InboxRead{"read", ids})).has_value();
}

}  // namespace cv::service
