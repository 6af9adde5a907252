#include "testing/fake_service/music_routes.h"

#include <algorithm>
#include <cmath>

#include "core/json.h"

namespace cv::fake {

void api_studio_music(const httplib::Request& req, httplib::Response& res) {
    auto parsed = json::parse(req.body);
    Json body = parsed && parsed->is_object() ? json::without_marks(*parsed) : Json::object();
    auto text = [&](const char* k) {
        auto it = body.find(k);
        return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (text("token").empty()) {
        res.status = 401;
        res.set_content(R"({"ok":false,"error":"no_account"})", "application/json");
        return;
    }
    std::vector<std::string> exclude;
    if (auto it = body.find("exclude"); it != body.end() && it->is_array())
        for (const Json& e : *it)
            if (e.is_string()) exclude.push_back(e.get<std::string>());
    auto excluded = [&](const std::string& key) {
        return std::find(exclude.begin(), exclude.end(), key) != exclude.end();
    };
    // The candidates in order: own tracks, then the cloud library.
    std::vector<Json> tracks;
    if (auto it = body.find("own"); it != body.end() && it->is_array())
        for (const Json& e : *it) {
            auto id = e.is_object() ? e.find("id") : e.end();
            if (id == e.end() || !id->is_number_integer()) continue;
            if (excluded("own:" + std::to_string(id->get<int64_t>()))) continue;
            tracks.push_back(Json{{"src", "own"}, {"id", *id}});
        }
    for (const char* f : {"calm-01.mp3", "warm-02.mp3", "epic-03.mp3"})
        if (!excluded(std::string("cloud:") + f))
            tracks.push_back(Json{{"src", "cloud"}, {"file", f}});
    double duration = 0;
    if (auto it = body.find("duration"); it != body.end() && it->is_number())
        duration = it->get<double>();
    bool one = body.value("one", false);
    size_t count = one ? 1 : std::max<size_t>(1, static_cast<size_t>(std::ceil(duration / 30.0)));
    static const char* moods[] = {"calm", "warm", "happy", "epic"};
    Json sections = Json::array();
    for (size_t i = 0; i < count && !tracks.empty(); ++i) {
        Json s = Json::object();
        s["from"] = duration * static_cast<double>(i) / static_cast<double>(count);
        s["to"] = duration * static_cast<double>(i + 1) / static_cast<double>(count);
        s["mood"] = moods[i % 4];
        s["track"] = tracks[i % tracks.size()];
        sections.push_back(std::move(s));
    }
    Json reply = Json::object();
    reply["ok"] = true;
    reply["sections"] = std::move(sections);
    reply["prompts"] = Json::array({"music for " + text("lang")});
    res.set_content(json::dump(reply), "application/json");
}

}  // namespace cv::fake
