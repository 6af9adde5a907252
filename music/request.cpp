#include "music/request.h"

#include <chrono>

#include "core/app_info.h"
#include "service/http.h"
#include "service/identity.h"
#include "subs/project.h"

namespace cv::music {

subs::JobResult<Json> studio_music_request(Json body) {
    body["token"] = service::stored_auth_token();
    body["v"] = kAppVersion;
    auto client = service::make_client(service::kUserAgent, std::chrono::milliseconds(0),
                                       std::chrono::seconds(150));
    auto r = service::http_post(client, service::service_url("api_studio_music.php"),
                                service::kJsonType, json::dump(body));
    if (!r) return subs::job_fail("net", r.error());
    if (r->status == 401) return subs::job_fail("no_account");
    auto parsed = json::parse(r->body);
    Json reply = parsed ? std::move(*parsed) : Json(nullptr);
    if (reply.is_object()) {
        auto ok = reply.find("ok");
        if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) return reply;
    }
    std::string message = r->status == 404 ? "no_server" : "server";
    if (reply.is_object()) {
        auto e = reply.find("error");
        if (e != reply.end() && e->is_string()) message = e->get<std::string>();
    }
    return subs::job_fail(message.substr(0, message.find('|')), message);
}

Json own_tracks_json(const Json& state) {
    Json own = Json::array();
    if (const Json* list = subs::member(state, "own"); list && list->is_array())
        for (const Json& e : *list) {
            Json o = Json::object();
            for (const char* k : {"id", "name", "folder", "dur", "tags"}) {
                const Json* v = e.is_object() ? subs::member(e, k) : nullptr;
                o[k] = v ? *v : Json(nullptr);
            }
            own.push_back(std::move(o));
        }
    return own;
}

}  // namespace cv::music
