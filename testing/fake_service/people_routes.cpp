#include "testing/fake_service/people_routes.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "core/json.h"
#include "testing/fake_service/people_games_routes.h"

namespace cv::fake {

namespace {

struct Part {
    std::string name, filename, content_type, content;
};

// Uploaded files, served back under their addresses.
struct Uploads {
    std::mutex mu;
    std::map<std::string, std::pair<std::string, std::string>> files;  // path -> (type, bytes)
    std::atomic<int> counter{0};
    std::vector<Json> feed;
};

Uploads& uploads() {
    static Uploads u;
    return u;
}

std::string to_base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

std::string from_base64(const std::string& text) {
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return {};
    size_t pad = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
    out.resize(static_cast<size_t>(n) - std::min<size_t>(pad, static_cast<size_t>(n)));
    return out;
}

// A round, coloured picture with a letter: real SVG, so the page can draw
// and sample it.
std::string avatar_svg(const std::string& letter, const char* colour) {
    return std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">)") +
           R"(<circle cx="32" cy="32" r="32" fill=")" + colour + R"("/>)" +
           R"(<text x="32" y="42" font-size="30" text-anchor="middle" fill="#fff" )" +
           R"(font-family="sans-serif">)" + letter + "</text></svg>";
}

std::string base_of(const httplib::Request& req) {
    return "http://" + req.get_header_value("Host");
}

Json person(const httplib::Request& req, int id, const char* nick, const char* colour,
            const char* status, const char* track) {
    Json p = Json::object();
    p["id"] = id;
    p["nick"] = nick;
    p["avatar"] = base_of(req) + "/studio_people_avatars/" + std::to_string(id) + ".svg";
    p["colour"] = colour;
    p["status"] = status;
    if (track) {
        Json t = Json::object();
        t["url"] = base_of(req) + "/studio_people_tracks/" + track;
        t["title"] = "Дождь на крыше";
        t["dur"] = "12.00";
        p["fav_track"] = t;
    }
    return p;
}

const char* kColours[] = {"#e07a5f", "#3d85c6", "#81b29a", "#f2cc8f"};

void api_people(const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse(req.body);
    if (!body || !body->is_object() || !(*body)["a"].is_string()) {
        res.status = 400;
        return res.set_content(R"({"ok":false,"error":"bad"})", "application/json");
    }
    Json& b = *body;
    const std::string a = b["a"].get<std::string>();
    const bool signed_in = b["token"].is_string() && !b["token"].get<std::string>().empty();
    Json reply = Json::object();
    reply["ok"] = true;
    if (people_games_action(a, b, reply))
        return res.set_content(json::dump(reply), "application/json");
    if (a == "poll") {
        // "t<n>" after "t<n-1>": each poll's answer follows its `since`.
        int last = 0;
        if (b["since"].is_string() && b["since"].get<std::string>().rfind('t', 0) == 0)
            last = std::atoi(b["since"].get<std::string>().c_str() + 1);
        reply["now"] = "t" + std::to_string(last + 1);
        Json me = Json::object();
        me["id"] = 1;
        me["nick"] = signed_in ? "Вы" : "Гость";
        reply["me"] = me;
        Json people = Json::array();
        people.push_back(person(req, 2, "Мира", kColours[0], "монтирует клип", "demo_rain.mp3"));
        people.push_back(person(req, 3, "Лев", kColours[1], "рендерит", nullptr));
        people.push_back(person(req, 4, "Ася", kColours[2], "слушает музыку", nullptr));
        reply["people"] = people;
        reply["hidden_n"] = 1;
        std::lock_guard lock(uploads().mu);
        reply["feed"] = uploads().feed;
    } else if (a == "say") {
        if (!signed_in) {
            reply["ok"] = false;
            reply["error"] = "login";
        } else {
            Json item = Json::object();
            item["id"] = uploads().counter.fetch_add(1) + 100;
            item["from"] = 1;
            item["text"] = b["text"];
            std::lock_guard lock(uploads().mu);
            uploads().feed.push_back(item);
        }
    } else if (a == "profile") {
        reply["profile"] = person(req, 2, "Мира", kColours[0], "монтирует клип", "demo_rain.mp3");
    }
    people_games_extend(a, b, reply);
    res.set_content(json::dump(reply), "application/json");
}

// The parts of a form the program sent, checked against the order it must use.
bool identity_first(const Json& parts, std::string* why) {
    const char* names[] = {"hwid", "token", "dev", "version"};
    for (size_t i = 0; i < 4; ++i) {
        if (parts.size() <= i || parts[i]["name"] != names[i]) {
            *why = std::string("part ") + std::to_string(i + 1) + " must be " + names[i];
            return false;
        }
    }
    if (parts[2]["value"] != "false") {
        *why = "dev must be false";
        return false;
    }
    return true;
}

void form_error(httplib::Response& res, const std::string& why) {
    res.status = 400;
    Json j = Json::object();
    j["ok"] = false;
    j["error"] = "form";
    j["why"] = why;
    res.set_content(json::dump(j), "application/json");
}

void avatar_upload(const httplib::Request& req, httplib::Response& res,
                   const std::vector<Part>& parts, const Json& listed) {
    std::string why;
    if (!identity_first(listed, &why)) return form_error(res, why);
    Json reply = Json::object();
    reply["ok"] = true;
    Json me = Json::object();
    me["id"] = 1;
    if (parts.size() == 5 && parts[4].name == "clear" && parts[4].content == "1") {
        me["avatar"] = nullptr;
    } else if (parts.size() == 5 && parts[4].name == "file" && !parts[4].filename.empty() &&
               parts[4].content_type.rfind("image/", 0) == 0) {
        std::string path = "studio_people_avatars/me" +
                           std::to_string(uploads().counter.fetch_add(1)) + "_" + parts[4].filename;
        std::lock_guard lock(uploads().mu);
        uploads().files[path] = {parts[4].content_type, parts[4].content};
        me["avatar"] = base_of(req) + "/" + path;
    } else {
        return form_error(res, "part 5 must be clear=1 or an image file");
    }
    reply["me"] = me;
    res.set_content(json::dump(reply), "application/json");
}

void track_upload(const httplib::Request& req, httplib::Response& res,
                  const std::vector<Part>& parts, const Json& listed) {
    std::string why;
    if (!identity_first(listed, &why)) return form_error(res, why);
    if (parts.size() != 7 || parts[4].name != "title" || parts[5].name != "dur" ||
        parts[6].name != "file" || parts[6].filename != "track.mp3" ||
        parts[6].content_type != "audio/mpeg")
        return form_error(res, "parts must be title, dur, file (track.mp3, audio/mpeg)");
    if (parts[3].content.empty()) return form_error(res, "version");
    if (parts[1].content.empty()) {
        Json j = Json::object();
        j["ok"] = false;
        j["error"] = "login";
        return res.set_content(json::dump(j), "application/json");
    }
    std::string name = "u" + std::to_string(uploads().counter.fetch_add(1)) + ".mp3";
    {
        std::lock_guard lock(uploads().mu);
        uploads().files["studio_people_tracks/" + name] = {"audio/mpeg", parts[6].content};
    }
    Json track = Json::object();
    track["url"] = base_of(req) + "/studio_people_tracks/" + name;
    track["title"] = parts[4].content;
    track["dur"] = parts[5].content;
    Json me = Json::object();
    me["id"] = 1;
    me["fav_track"] = track;
    Json reply = Json::object();
    reply["ok"] = true;
    reply["me"] = me;
    reply["fav_track"] = track;
    res.set_content(json::dump(reply), "application/json");
}

// Avatar addresses: the name chooses the Content-Type case.
void avatar_file(const std::string& path, const std::string& name, httplib::Response& res) {
    {
        std::lock_guard lock(uploads().mu);
        auto it = uploads().files.find(path);
        if (it != uploads().files.end())
            return res.set_content(it->second.second, it->second.first);
    }
    auto has = [&](const char* word) { return name.find(word) != std::string::npos; };
    // The demo people's photos; any other name gets its first letter.
    std::string picture;
    if (name == "2.svg")
        picture = avatar_svg("М", kColours[0]);
    else if (name == "3.svg")
        picture = avatar_svg("Л", kColours[1]);
    else if (name == "4.svg")
        picture = avatar_svg("А", kColours[2]);
    else
        picture = avatar_svg(name.empty() ? "?" : name.substr(0, 1), kColours[3]);
    if (has("missing")) return res.set_content(picture, "");
    if (has("notype")) {
        // No Content-Type header at all.
        res.body = picture;
        return;
    }
    if (has("html")) return res.set_content("<html></html>", "text/html");
    if (has("upper")) return res.set_content(picture, "IMAGE/PNG");
    if (has("param")) return res.set_content(picture, "image/png; charset=binary");
    if (has("exact")) return res.set_content(std::string(1'000'000, 'x'), "image/png");
    if (has("over")) return res.set_content(std::string(1'000'001, 'x'), "image/png");
    if (has("gone")) {
        res.status = 404;
        return;
    }
    res.set_content(picture, "image/svg+xml");
}

}  // namespace

httplib::Request people_form_request(const httplib::Request& req,
                                     const httplib::ContentReader& reader) {
    httplib::Request copy = req;
    Json listed = Json::array();
    std::vector<Part> parts;
    bool ok = true;
    if (req.is_multipart_form_data()) {
        ok = reader(
            [&](const httplib::MultipartFormData& file) {
                parts.push_back({file.name, file.filename, file.content_type, ""});
                return true;
            },
            [&](const char* data, size_t n) {
                if (!parts.empty()) parts.back().content.append(data, n);
                return true;
            });
    } else {
        std::string raw;
        ok = reader([&](const char* data, size_t n) {
            raw.append(data, n);
            return true;
        });
        copy.body = std::move(raw);
        return copy;
    }
    Json body = Json::object();
    if (!ok) {
        body["multipart"] = "bad";
        copy.body = json::dump(body);
        return copy;
    }
    for (const auto& p : parts) {
        Json j = Json::object();
        j["name"] = p.name;
        j["filename"] = p.filename;
        j["content_type"] = p.content_type;
        j["size"] = p.content.size();
        if (p.filename.empty())
            j["value"] = p.content;
        else
            j["data"] = to_base64(p.content);
        listed.push_back(j);
    }
    body["multipart"] = true;
    body["parts"] = listed;
    copy.body = json::dump(body);
    return copy;
}

bool people_route(const std::string& path, const httplib::Request& req, httplib::Response& res) {
    if (path == "api_studio_people.php") {
        api_people(req, res);
        return true;
    }
    if (path == "api_studio_people_avatar.php" || path == "api_studio_people_track.php") {
        auto j = json::parse(req.body);
        if (!j || !j->is_object() || (*j)["multipart"] != true) {
            form_error(res, "not a multipart form");
            return true;
        }
        Json listed = (*j)["parts"];
        std::vector<Part> parts;
        for (const auto& p : listed) {
            Part part;
            part.name = p["name"].get<std::string>();
            part.filename = p["filename"].get<std::string>();
            part.content_type = p["content_type"].get<std::string>();
            part.content = p.contains("value") ? p["value"].get<std::string>()
                                               : from_base64(p["data"].get<std::string>());
            parts.push_back(std::move(part));
        }
        if (path == "api_studio_people_avatar.php")
            avatar_upload(req, res, parts, listed);
        else
            track_upload(req, res, parts, listed);
        return true;
    }
    for (const char* prefix : {"studio_people_avatars/", "uploads/avatars/"}) {
        if (path.rfind(prefix, 0) == 0) {
            avatar_file(path, path.substr(std::string(prefix).size()), res);
            return true;
        }
    }
    if (path == "avatar.php") {
        avatar_file(path, req.get_param_value("id"), res);
        return true;
    }
    if (path.rfind("studio_people_tracks/", 0) == 0) {
        std::lock_guard lock(uploads().mu);
        auto it = uploads().files.find(path);
        if (it == uploads().files.end()) {
            res.status = 404;
        } else {
            res.set_content(it->second.second, it->second.first);
        }
        return true;
    }
    if (path.rfind("studio/host/v1/", 0) == 0) {
        std::string file = path.substr(15);
        auto dot = file.find('.');
        std::string ext = dot == std::string::npos ? "" : file.substr(dot + 1);
        if (ext != "webm" && ext != "mov") {
            res.status = 404;
            return true;
        }
        res.set_content("clip " + file, ext == "mov" ? "video/quicktime" : "video/webm");
        return true;
    }
    return false;
}

}  // namespace cv::fake
