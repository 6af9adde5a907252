#include "testing/fake_service/aisearch_routes.h"

#include <httplib.h>

#include <cctype>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/text.h"

namespace cv::fake {

namespace {

// The demo cloud library's music (cloud_routes.cpp) with its words.
const std::vector<std::pair<std::string, std::vector<std::string>>>& demo_music() {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> files = {
        {"calm_piano.wav", {"calm", "piano", "soft", "спокойн", "пианино"}},
        {"drive_beat.wav", {"drive", "beat", "energetic", "драйв", "бит", "энерг"}},
    };
    return files;
}

// A few kinds the expansion knows, by their English and Russian stems.
std::string kind_of(const std::string& q) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> kinds = {
        {"whoosh", {"whoosh", "свист", "вжух", "воздух"}},
        {"impact", {"impact", "удар", "hit"}},
        {"riser", {"riser", "нарастан"}},
    };
    for (const auto& [kind, stems] : kinds)
        for (const auto& s : stems)
            if (q.find(s) != std::string::npos) return kind;
    return "";
}

bool good_device(const Json& body) {
    auto d = body.find("d");
    if (d == body.end() || !d->is_string()) return false;
    const auto& text = d->get_ref<const std::string&>();
    if (text.size() != 32) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string text_of(const Json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool aisearch_route(const std::string& path, const httplib::Request& req, httplib::Response& res) {
    if (path != "api_studio_sfxq.php" && path != "api_lumbrook_search.php") return false;
    Json body = json::parse(req.body).value_or(Json::object());
    if (!body.is_object()) body = Json::object();
    if (!good_device(body)) {
        res.set_content("ERR|device", "text/plain; charset=utf-8");
        return true;
    }
    if (path == "api_studio_sfxq.php") {
        const std::string q = to_lower(trim_space(text_of(body, "q")));
        if (q.empty()) {
            res.set_content("OK\n", "text/plain; charset=utf-8");
            return true;
        }
        const std::string kind = kind_of(q);
        std::string out = "OK\nEN\t" + q + (kind.empty() ? "" : " | " + kind + " sound") +
                          "\nNEG\tmusic\nLEN\t" + (kind == "riser" ? "long" : "short") +
                          "\nKIND\t" + kind + "\n";
        res.set_content(out, "text/plain; charset=utf-8");
        return true;
    }
    const std::string mode = text_of(body, "mode");
    const std::string q = to_lower(text_of(body, "q"));
    const std::string file = text_of(body, "file");
    const bool deep = body.value("deep", 0) == 1;
    std::string out = "OK\n";
    for (const auto& [name, words] : demo_music()) {
        double score = 0.3;
        if (mode == "similar") {
            if (name == file) continue;
            score = 0.7;
        } else {
            for (const auto& w : words)
                if (q.find(w) != std::string::npos) score = 0.9;
        }
        out += name + "\t" + (score > 0.5 ? (score > 0.8 ? "0.9" : "0.7") : "0.3") + "\t" +
               (deep ? "подобрано по настроению" : "") + "\n";
    }
    res.set_content(out, "text/plain; charset=utf-8");
    return true;
}

}  // namespace cv::fake
