#include "testing/fake_service/fake_service.h"

#include <curl/curl.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "testing/fake_service/aisearch_routes.h"
#include "testing/fake_service/cloud_routes.h"
#include "testing/fake_service/music_routes.h"
#include "testing/fake_service/people_routes.h"
#include "testing/fake_service/stock_routes.h"

namespace cv::fake {

namespace {
// A gzip Lottie sticker (a disc sliding across, 30 frames at 30 fps) and a
// 32 x 32 lossless WebP picture.
constexpr char EMOJI_STICKER[] =
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x75\x50\xdb\x0e\x82\x30\x0c\xfd\x97\xf3\xdc\x2c\x45"
    "\x58\x4c\xf6\x2b\xc6\x07\x82\x10\x89\x17\x08\x10\x94\x10\xfe\xdd\x76\x4e\x10\x2f\x0f\x5b\x77"
    "\x4e\x7b\x4e\xbb\x8e\xe8\xe1\x60\x8d\x35\x1b\x10\x8a\x06\x2e\x66\x42\x59\xc3\x49\xa8\xea\x27"
    "\xbc\xc1\x45\x2c\xf1\x18\xe2\xf5\x22\x9a\xac\x17\xc1\x39\x1d\xf2\xa6\x85\xdb\x8d\xe8\x06\xb8"
    "\x44\xa4\xd7\x83\x54\x7d\x59\xb4\x9d\x87\x27\xa9\x1d\x51\xe9\x95\x3e\x09\x6f\x39\x11\x9a\x15"
    "\xa7\x4c\x1d\x98\xc8\x33\xda\xc1\x67\xb5\xdb\xc6\x92\x65\xe2\x3d\x21\x17\xb4\x9d\x51\xa9\x92"
    "\xbb\x50\x6c\xac\xc0\x21\xbc\xc4\xac\xfa\x93\x99\xc8\xfb\xc6\xc1\xf8\x65\x35\xa9\x26\x5d\x8d"
    "\xb4\x13\x5e\x33\xbe\xf0\x9d\xd7\x95\x84\xa3\x7e\x68\x8f\x69\x9d\x2f\x3b\x41\x7e\xc6\xf2\x99"
    "\xc5\xeb\x87\x53\xc2\x94\x70\x98\x49\x95\x85\x2a\xb3\x8f\x6e\xc4\x46\xa6\x64\x13\x51\x34\x7f"
    "\x6c\xb5\xcb\x49\xa7\x7f\x00\xd9\x78\x65\xeb\xd8\x01\x00\x00";
constexpr char EMOJI_PICTURE[] =
    "\x52\x49\x46\x46\x56\x00\x00\x00\x57\x45\x42\x50\x56\x50\x38\x4c\x49\x00\x00\x00\x2f\x1f\xc0"
    "\x07\x10\x0f\x30\x3c\x63\x3e\x3c\xf3\x1f\xf0\x60\x13\xdb\x56\x9c\x9b\xbd\x44\x42\xa4\x60\x0d"
    "\x69\x48\x41\x42\x4a\x2a\x6e\xf6\x44\x42\x44\xff\x27\x80\xef\x25\x40\x8d\xd0\x04\xed\x92\x0e"
    "\x59\x97\x4b\xd1\x70\xd9\x74\xfd\xaf\x68\xb8\x64\x5d\x2e\x49\x07\xb4\xa3\x09\x35\x42\x09\xbc"
    "\x07\x00";
}  // namespace

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string sha256_hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

std::string random_alnum(size_t n) {
    static const char* chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string out;
    for (size_t i = 0; i < n; ++i) out += chars[rng() % 62];
    return out;
}

std::string url_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() &&
                   std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    while (start <= body.size()) {
        size_t amp = body.find('&', start);
        std::string_view pair = body.substr(
            start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (!pair.empty()) {
            size_t eq = pair.find('=');
            if (eq == std::string_view::npos)
                out.emplace_back(url_decode(pair), "");
            else
                out.emplace_back(url_decode(pair.substr(0, eq)), url_decode(pair.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return out;
}

bool valid_email(std::string_view e) {
    auto at = e.find('@');
    if (at == 0 || at == std::string_view::npos || e.find(' ') != std::string_view::npos)
        return false;
    auto dot = e.rfind('.');
    return dot != std::string_view::npos && dot > at + 1 && e.size() - dot - 1 >= 2;
}

bool valid_nick(std::string_view n) {
    if (n.size() < 3 || n.size() > 15) return false;
    for (char c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

struct Pending {
    std::string nickname;
    std::string password;
    int left = 5;
};

struct BrowserCode {
    std::string challenge;
    std::string email;
};

}  // namespace

FakeUser default_user() {
    return {"editor@example.com", "montage1", "Editor", "tok-editor-0001"};
}

struct FakeService::State {
    mutable std::mutex mu;
    mutable std::condition_variable changed;
    std::set<std::string> held;
    httplib::Server server;
    std::thread thread;
    uint16_t port = 0;
    std::vector<RecordedRequest> log;
    std::map<std::string, std::deque<ProgrammedReply>> once;
    std::map<std::string, ProgrammedReply> always;
    std::map<std::string, FakeUser> users;
    std::map<std::string, Pending> registering;
    std::map<std::string, Pending> resetting;
    std::map<std::string, BrowserCode> browser_codes;
    std::vector<Json> inbox;
    std::vector<int64_t> read;
    std::string mail_code = "123456";
    std::string browser_user = default_user().email;

    std::optional<ProgrammedReply> programmed(const std::string& path) {
        std::lock_guard lock(mu);
        if (auto it = once.find(path); it != once.end() && !it->second.empty()) {
            ProgrammedReply r = it->second.front();
            if (--it->second.front().times == 0) it->second.pop_front();
            return r;
        }
        if (auto it = always.find(path); it != always.end()) return it->second;
        // "*" answers every path that has no reply of its own (a service that
        // answers "{}", an error page or nothing to everything).
        if (auto it = always.find("*"); it != always.end() && path.rfind("__fake/", 0) != 0)
            return it->second;
        return std::nullopt;
    }

    std::string login_reply(const FakeUser& u, bool with_email) {
        std::string r = "OK|pro|2099-12-31|" + u.token + "|" + u.nickname;
        if (with_email) r += "|email=" + u.email;
        return r;
    }

    // ---- the site's own behaviour -------------------------------------------

    void api_login(const httplib::Request& req, httplib::Response& res) {
        auto form = parse_form(req.body);
        auto get = [&](std::string_view k) {
            for (auto& [key, v] : form)
                if (key == k) return v;
            return std::string();
        };
        std::lock_guard lock(mu);
        if (!get("bcode").empty()) {
            auto it = browser_codes.find(get("bcode"));
            if (it == browser_codes.end())
                return res.set_content("ERROR|Код входа устарел", "text/plain; charset=utf-8");
            BrowserCode code = it->second;
            browser_codes.erase(it);
            if (sha256_hex(get("verifier")) != code.challenge)
                return res.set_content("ERROR|Проверка входа не прошла",
                                       "text/plain; charset=utf-8");
            auto u = users.find(code.email);
            if (u == users.end())
                return res.set_content("ERROR|Аккаунт не найден", "text/plain; charset=utf-8");
            return res.set_content(login_reply(u->second, true), "text/plain; charset=utf-8");
        }
        auto u = users.find(get("email"));
        if (u == users.end() || u->second.password != get("password"))
            return res.set_content("ERROR|Неверная почта или пароль", "text/plain; charset=utf-8");
        res.set_content(login_reply(u->second, false), "text/plain; charset=utf-8");
    }

    void api_status(const httplib::Request& req, httplib::Response& res) {
        auto form = parse_form(req.body);
        std::string email, token;
        for (auto& [k, v] : form) {
            if (k == "email") email = v;
            if (k == "token") token = v;
        }
        std::lock_guard lock(mu);
        auto u = users.find(email);
        if (u == users.end() || u->second.token != token)
            return res.set_content("ERROR|Сессия устарела, войдите снова",
                                   "text/plain; charset=utf-8");
        res.set_content(login_reply(u->second, false), "text/plain; charset=utf-8");
    }

    Json account_step(const std::map<std::string, std::string>& f) {
        auto get = [&](const char* k) {
            auto it = f.find(k);
            return it == f.end() ? std::string() : it->second;
        };
        const std::string action = get("action"), email = get("email");
        std::lock_guard lock(mu);
        auto confirm = [&](std::map<std::string, Pending>& pending) -> std::optional<Json> {
            auto it = pending.find(email);
            if (it == pending.end()) return Json{{"ok", false}, {"code", "expired"}};
            if (get("code").size() != 6) return Json{{"ok", false}, {"code", "bad_code_fmt"}};
            if (get("code") != mail_code) {
                if (--it->second.left <= 0) {
                    pending.erase(it);
                    return Json{{"ok", false}, {"code", "too_many"}};
                }
                return Json{{"ok", false}, {"code", "bad_code"}, {"left", it->second.left}};
            }
            return std::nullopt;
        };
        if (action == "register_start") {
            if (!valid_email(email)) return {{"ok", false}, {"code", "bad_email"}};
            if (!valid_nick(get("nickname"))) return {{"ok", false}, {"code", "bad_nick"}};
            if (get("password").size() < 6) return {{"ok", false}, {"code", "short_pass"}};
            if (users.count(email)) return {{"ok", false}, {"code", "taken"}};
            registering[email] = {get("nickname"), get("password"), 5};
            return {{"ok", true}};
        }
        if (action == "register_confirm") {
            if (auto refused = confirm(registering)) return *refused;
            Pending p = registering[email];
            registering.erase(email);
            users[email] = {email, p.password, p.nickname, "tok-" + random_alnum(24)};
            return {{"ok", true}};
        }
        if (action == "reset_start") {
            if (!valid_email(email)) return {{"ok", false}, {"code", "bad_email"}};
            if (!users.count(email)) return {{"ok", false}, {"code", "no_user"}};
            resetting[email] = {"", "", 5};
            return {{"ok", true}};
        }
        if (action == "reset_confirm") {
            if (auto refused = confirm(resetting)) return *refused;
            if (get("password").size() < 6) return {{"ok", false}, {"code", "short_pass"}};
            resetting.erase(email);
            users[email].password = get("password");
            return {{"ok", true}};
        }
        return {{"ok", false}, {"code", "server"}};
    }

    void api_account(const httplib::Request& req, httplib::Response& res) {
        std::map<std::string, std::string> f;
        for (auto& [k, v] : parse_form(req.body)) f[k] = v;
        res.set_content(json::dump(account_step(f)), "application/json");
    }

    void api_feedback(const httplib::Request& req, httplib::Response& res) {
        auto body = json::parse(req.body);
        bool ok = body && body->is_object() && body->contains("topic") && body->contains("message");
        Json reply =
            ok ? Json{{"success", true}} : Json{{"success", false}, {"error", "Пустое сообщение"}};
        res.set_content(json::dump(reply), "application/json");
    }

    void api_inbox(const httplib::Request& req, httplib::Response& res) {
        auto body = json::parse(req.body);
        Json reply = {{"ok", false}, {"error", "auth"}};
        if (body && body->is_object() && (*body)["token"].is_string()) {
            std::lock_guard lock(mu);
            std::string token = (*body)["token"].get<std::string>();
            bool known = false;
            for (auto& [e, u] : users) known = known || (!u.token.empty() && u.token == token);
            std::string action =
                (*body)["action"].is_string() ? (*body)["action"].get<std::string>() : "";
            if (known && action == "list") {
                Json items = Json::array();
                for (const auto& item : inbox) {
                    int64_t id = item.value("id", int64_t{0});
                    if (std::find(read.begin(), read.end(), id) == read.end())
                        items.push_back(item);
                }
                reply = {{"ok", true}, {"items", items}};
            } else if (known && action == "read" && (*body)["ids"].is_array()) {
                for (const auto& id : (*body)["ids"])
                    if (id.is_number_integer()) read.push_back(id.get<int64_t>());
                reply = {{"ok", true}};
            } else if (known) {
                reply = {{"ok", false}, {"error", "action"}};
            }
        }
        res.set_content(json::dump(reply), "application/json");
    }

    void connect_page(const httplib::Request& req, httplib::Response& res) {
        if (req.has_param("done")) {
            bool ok = req.get_param_value("done") == "ok";
            res.set_content(
                std::string("<!doctype html><meta charset=utf-8><title>Corvanta</title><p>") +
                    (ok ? "Вход выполнен. Вернитесь в программу." : "Войти не удалось.") + "</p>",
                "text/html; charset=utf-8");
            return;
        }
        std::string port = req.get_param_value("port"), state = req.get_param_value("state"),
                    ch = req.get_param_value("ch");
        if (port.empty() || state.empty() || ch.size() != 64) {
            res.status = 400;
            return;
        }
        std::string code = random_alnum(40);
        {
            std::lock_guard lock(mu);
            browser_codes[code] = {ch, browser_user};
        }
        res.status = 302;
        res.set_header("Location",
                       "http://127.0.0.1:" + port + "/cb?code=" + code + "&state=" + state);
    }

    // The account's presets: "sync" answers what the account keeps, "replace"
    // keeps what was sent.
    std::map<std::string, Json> presets_by_email;
    void api_sync_presets(const httplib::Request& req, httplib::Response& res) {
        auto f = parse_form(req.body);
        auto value = [&](std::string_view k) {
            for (auto& [key, v] : f)
                if (key == k) return v;
            return std::string();
        };
        std::lock_guard lock(mu);
        Json& kept = presets_by_email[value("email")];
        if (kept.is_null()) kept = Json::array();
        if (value("action") == "replace") {
            auto sent = json::parse(value("presets"));
            if (!sent || !sent->is_array())
                return res.set_content(R"({"status":"error"})", "application/json");
            kept = json::without_marks(*sent);
        }
        Json reply = {{"status", "ok"}, {"presets", kept}};
        res.set_content(json::dump(reply), "application/json");
    }

    // The emoji endpoint: a catalogue of one demo pack with a Lottie sticker
    // and a WebP picture (tests program other answers by path).
    void api_emoji(const httplib::Request& req, httplib::Response& res) {
        static const std::string sticker(EMOJI_STICKER, sizeof EMOJI_STICKER - 1);
        static const std::string picture(EMOJI_PICTURE, sizeof EMOJI_PICTURE - 1);
        std::string a = req.get_param_value("a"), name = req.get_param_value("name");
        if (a == "catalog")
            return res.set_content(
                R"({"packs":[{"name":"CvDemo","title":"Демо","group":"animated"}]})",
                "application/json");
        bool demo = lower(name) == "cvdemo";
        if (a == "pack")
            return res.set_content(
                demo ? R"({"name":"CvDemo","title":"Демо","type":"custom_emoji","items":[)"
                       R"({"id":"cvsmile01","k":"tgs","e":"😀","mono":false,"s":0},)"
                       R"({"id":"cvdot00001","k":"webp","e":"🔴","mono":false,"s":1}]})"
                     : R"({"error":"no_pack"})",
                "application/json");
        if (a == "file" && demo) {
            std::string id = req.get_param_value("id");
            if (id == "cvsmile01") return res.set_content(sticker, "application/octet-stream");
            if (id == "cvdot00001") return res.set_content(picture, "image/webp");
        }
        res.status = 404;
    }

    void route(const std::string& path, const httplib::Request& req, httplib::Response& res) {
        if (cloud_route(this, users, mu, path, req, res)) return;
        if (aisearch_route(path, req, res)) return;
        if (people_route(path, req, res)) return;
        if (path == "api_login.php") return api_login(req, res);
        if (path == "api_status.php") return api_status(req, res);
        if (path == "api_app_account.php") return api_account(req, res);
        if (path == "api_main_feedback.php") return api_feedback(req, res);
        if (path == "api_studio_inbox.php") return api_inbox(req, res);
        if (path == "studio_connect.php") return connect_page(req, res);
        if (path == "api_sync_presets.php") return api_sync_presets(req, res);
        // The plug-in lists are empty until a test programs them.
        if (path == "api_get_plugins.php" || path == "api_my_plugins.php")
            return res.set_content("[]", "application/json");
        if (path == "api_studio_plugins.php")
            return res.set_content(R"({"items":[]})", "application/json");
        if (path == "api_studio_emoji.php") return api_emoji(req, res);
        if (stock_route(path, req, res)) return;
        if (path == "api_studio_music.php") return api_studio_music(req, res);
        if (path == "api_studio_ping.php" || path == "api_analytics.php" ||
            path == "api_telemetry.php" || path == "api_studio_notify.php")
            return res.set_content(R"({"ok":true})", "application/json");
        res.status = 404;
    }

    // ---- control interface of the standalone program -----------------------

    bool control(const std::string& path, const httplib::Request& req, httplib::Response& res);
    void handle(const httplib::Request& req, httplib::Response& res);
};

bool FakeService::State::control(const std::string& path, const httplib::Request& req,
                                 httplib::Response& res) {
    if (path.rfind("__fake/", 0) != 0) return false;
    auto body = json::parse(req.body);
    std::string what = path.substr(7);
    if (what == "requests") {
        std::lock_guard lock(mu);
        std::string only = req.get_param_value("path");
        Json all = Json::array();
        for (const auto& r : log)
            if (only.empty() || r.path == only) all.push_back(json::to_json(r));
        res.set_content(json::dump(all), "application/json");
    } else if (what == "program" && body && body->is_object()) {
        auto reply = json::decode<ProgrammedReply>((*body)["reply"]);
        if (!reply || !(*body)["path"].is_string()) {
            res.status = 400;
            res.set_content(reply ? "path" : reply.error(), "text/plain");
            return true;
        }
        std::lock_guard lock(mu);
        std::string p = (*body)["path"].get<std::string>();
        if (reply->times)
            once[p].push_back(*reply);
        else
            always[p] = *reply;
        res.set_content("{}", "application/json");
    } else if (what == "user" && body) {
        auto u = json::decode<FakeUser>(*body);
        if (!u) {
            res.status = 400;
            return true;
        }
        std::lock_guard lock(mu);
        users[u->email] = *u;
        res.set_content("{}", "application/json");
    } else if (what == "inbox" && body && body->is_object()) {
        std::lock_guard lock(mu);
        inbox.push_back(json::without_marks(*body));
        res.set_content("{}", "application/json");
    } else if (what == "stock_hold" && body && body->is_object()) {
        hold_slow_stock_files((*body)["held"] == true);
        res.set_content("{}", "application/json");
    } else if (what == "reset") {
        hold_slow_stock_files(false);
        std::lock_guard lock(mu);
        log.clear();
        once.clear();
        always.clear();
        res.set_content("{}", "application/json");
    } else {
        res.status = 404;
    }
    return true;
}

void FakeService::State::handle(const httplib::Request& req, httplib::Response& res) {
    std::string path = req.path.size() > 1 ? req.path.substr(1) : "";
    if (control(path, req, res)) return;
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = path;
    auto q = req.target.find('?');
    rec.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) rec.headers.push_back({k, v});
    rec.body = req.body;
    {
        std::unique_lock lock(mu);
        log.push_back(std::move(rec));
        changed.notify_all();
        changed.wait(lock, [&] { return !held.count(path); });
    }
    if (auto p = programmed(path)) {
        if (p->delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(p->delay_ms));
        res.status = p->status;
        if (p->drop) {
            // Headers promise a body that never comes: the client sees the
            // connection end without a complete answer.
            res.set_content_provider(1024, p->content_type,
                                     [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        if (!p->location.empty()) res.set_header("Location", p->location);
        std::string bytes = p->body;
        if (!p->body_file.empty()) {
            std::ifstream in(p->body_file, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        if (p->chunked) {
            auto shared = std::make_shared<std::string>(std::move(bytes));
            res.set_chunked_content_provider(
                p->content_type, [shared](size_t offset, httplib::DataSink& sink) {
                    if (offset >= shared->size()) {
                        sink.done();
                        return true;
                    }
                    size_t n = std::min<size_t>(65536, shared->size() - offset);
                    return sink.write(shared->data() + offset, n);
                });
            return;
        }
        res.set_content(bytes, p->content_type);
        return;
    }
    route(path, req, res);
}

std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& h : headers)
        if (lower(h.name) == lower(name)) return h.value;
    return "";
}

std::vector<std::pair<std::string, std::string>> RecordedRequest::form() const {
    return parse_form(body);
}

std::string RecordedRequest::form_value(std::string_view key) const {
    for (auto& [k, v] : form())
        if (k == key) return v;
    return "";
}

Json RecordedRequest::json() const {
    auto v = json::parse(body);
    return v ? json::without_marks(*v) : Json(nullptr);
}

FakeService::FakeService() : state_(std::make_unique<State>()) {
    auto u = default_user();
    state_->users[u.email] = u;
    // stop() waits for idle kept connections to time out: a second, not the
    // library's five, per client that keeps one (clients simply reconnect).
    state_->server.set_keep_alive_timeout(1);
    auto handler = [s = state_.get()](const httplib::Request& req, httplib::Response& res) {
        s->handle(req, res);
    };
    state_->server.Get(".*", handler);
    state_->server.Post(".*", handler);
    // Uploads whose form parts must be seen in the order they were sent.
    state_->server.Post(R"(/api_studio_people_(avatar|track)\.php)",
                        [s = state_.get()](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& reader) {
                            s->handle(people_form_request(req, reader), res);
                        });
    state_->server.Put(".*", handler);
    state_->server.Delete(".*", handler);
}

FakeService::~FakeService() {
    stop();
}

Result<uint16_t> FakeService::start(uint16_t port) {
    int bound = port ? (state_->server.bind_to_port("127.0.0.1", port) ? port : -1)
                     : state_->server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) return fail("fake service: cannot listen on 127.0.0.1");
    state_->port = static_cast<uint16_t>(bound);
    state_->thread = std::thread([s = state_.get()] { s->server.listen_after_bind(); });
    // The socket already accepts connections; wait for the loop so that an
    // early stop() cannot miss it.
    while (!state_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return state_->port;
}

void FakeService::stop() {
    if (state_->thread.joinable()) {
        {
            std::lock_guard lock(state_->mu);
            state_->held.clear();
            state_->changed.notify_all();
        }
        state_->server.stop();
        state_->thread.join();
    }
}

uint16_t FakeService::port() const {
    return state_->port;
}
std::string FakeService::base_url() const {
    return "http://127.0.0.1:" + std::to_string(state_->port);
}

void FakeService::program(std::string_view path, ProgrammedReply reply) {
    std::lock_guard lock(state_->mu);
    if (reply.times)
        state_->once[std::string(path)].push_back(std::move(reply));
    else
        state_->always[std::string(path)] = std::move(reply);
}

void FakeService::clear_programs() {
    std::lock_guard lock(state_->mu);
    state_->once.clear();
    state_->always.clear();
}

std::vector<RecordedRequest> FakeService::requests(std::string_view path) const {
    std::lock_guard lock(state_->mu);
    std::vector<RecordedRequest> out;
    for (const auto& r : state_->log)
        if (path.empty() || r.path == path) out.push_back(r);
    return out;
}

void FakeService::clear_requests() {
    std::lock_guard lock(state_->mu);
    state_->log.clear();
}

bool FakeService::wait_for_requests(std::string_view path, size_t count,
                                    std::chrono::milliseconds deadline) const {
    std::unique_lock lock(state_->mu);
    return state_->changed.wait_for(lock, deadline, [&] {
        size_t n = 0;
        for (const auto& r : state_->log) n += (path.empty() || r.path == path);
        return n >= count;
    });
}

void FakeService::hold(std::string_view path) {
    std::lock_guard lock(state_->mu);
    state_->held.insert(std::string(path));
}

void FakeService::release(std::string_view path) {
    std::lock_guard lock(state_->mu);
    state_->held.erase(std::string(path));
    state_->changed.notify_all();
}

void FakeService::add_user(FakeUser user) {
    std::lock_guard lock(state_->mu);
    state_->users[user.email] = std::move(user);
}

std::optional<FakeUser> FakeService::user(std::string_view email) const {
    std::lock_guard lock(state_->mu);
    auto it = state_->users.find(std::string(email));
    if (it == state_->users.end()) return std::nullopt;
    return it->second;
}

void FakeService::remove_user(std::string_view email) {
    std::lock_guard lock(state_->mu);
    state_->users.erase(std::string(email));
}

void FakeService::add_inbox_item(Json item) {
    std::lock_guard lock(state_->mu);
    state_->inbox.push_back(std::move(item));
}

std::vector<int64_t> FakeService::read_ids() const {
    std::lock_guard lock(state_->mu);
    return state_->read;
}

void FakeService::set_mail_code(std::string code) {
    std::lock_guard lock(state_->mu);
    state_->mail_code = std::move(code);
}

void FakeService::set_browser_user(std::string email) {
    std::lock_guard lock(state_->mu);
    state_->browser_user = std::move(email);
}

void FakeService::apply_script(const FakeScript& script) {
    for (const auto& u : script.users) add_user(u);
    for (const auto& [path, reply] : script.replies) program(path, reply);
    for (const auto& item : script.inbox) add_inbox_item(item);
    if (!script.mail_code.empty()) set_mail_code(script.mail_code);
}

Result<long> browse(std::string_view url) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl) return fail("browse: curl_easy_init failed");
    std::string target(url);
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) return fail(std::string("browse: ") + curl_easy_strerror(rc));
    return status;
}

void browse_detached(std::string url) {
    std::thread([url = std::move(url)] { (void)browse(url); }).detach();
}

}  // namespace cv::fake
