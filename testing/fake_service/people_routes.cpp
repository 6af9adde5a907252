#include "testing/fake_service/people_routes.h"

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "core/base64.h"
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
};

Uploads& uploads() {
    static Uploads u;
    return u;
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

const char* kColours[] = {"#e07a5f", "#3d85c6", "#81b29a", "#f2cc8f"};

int64_t now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The community as the fake keeps it: one user (id 1) and three demo people,
// a chat with older history, a poll and a quiz, and what moderators changed.
struct Community {
    std::mutex mu;
    int next_id = 0;
    std::vector<Json> feed;  // in id order; deleted messages stay as {id, gone}
    int pin = 0;
    std::set<int> no_status, no_track, no_avatar;  // demo people a moderator cleared
    std::map<int, int64_t> muted_until;
    std::vector<Json> reports, game_resets;
    // The user.
    int mode = 1, nick_n = 0;
    int64_t dnd_until = 0;
    Json status;  // {e, t, until} or null
    Json about = Json::object();
    Json shelf = Json::array();
    int stats_hidden = 0;
    Json fav;  // the profile track: an upload {url, title, dur}, a cloud file {file}, or null
    std::string avatar, last_said;
};

const char* kDemoNicks[] = {"", "Вы", "Мира", "Лев", "Ася"};
const char* kInvented[] = {"Тихая Склейка", "Быстрый Кадр", "Ночной Монтажёр", "Смелый Переход"};

Json message(int id, int from, std::string text, int64_t t) {
    Json m = Json::object();
    m["id"] = id;
    m["from"] = from;
    m["nick"] = kDemoNicks[from];
    m["text"] = std::move(text);
    m["t"] = t;
    m["re"] = Json::object();
    return m;
}

Json demo_poll(const char* q, std::vector<std::string> options, std::vector<int> counts,
               int right) {
    Json p = Json::object();
    p["q"] = q;
    p["o"] = options;
    p["n"] = counts;
    p["my"] = -1;
    if (right >= 0) {
        p["quiz"] = true;
        p["right"] = right;
    }
    return p;
}

void seed(Community* c) {
    const char* chatter[] = {"Кто резал дождь для клипа?",  "Рендер идёт, пью чай",
                             "Спасибо за переход!",         "Кто-нибудь пробовал новые шрифты?",
                             "Свист из библиотеки — огонь", "Опять таймлайн уехал"};
    const int64_t t0 = now_secs() - 3600;
    for (int i = 1; i <= 36; ++i)
        c->feed.push_back(message(
            i, 2 + i % 3, std::string(chatter[i % 6]) + " #" + std::to_string(i), t0 + i * 60));
    Json poll = message(37, 3, "", t0 + 37 * 60);
    poll["poll"] =
        demo_poll("Чем сводите звук?", {"Fairlight", "Сразу в Edit", "Отдельно"}, {3, 5, 1}, -1);
    c->feed.push_back(poll);
    Json quiz = message(38, 4, "", t0 + 38 * 60);
    quiz["poll"] = demo_poll("Сколько кадров в секунде у PAL?", {"24", "25", "30"}, {1, 4, 0}, 1);
    c->feed.push_back(quiz);
    Json music = message(39, 2, "Под это хорошо режется", t0 + 39 * 60);
    music["att"] = Json::parse(R"({"k":"music","f":"calm_piano.wav","t":"Спокойное пианино"})");
    music["re"]["❤"] = 2;
    c->feed.push_back(music);
    Json sound = message(40, 3, "Лучший свист", t0 + 40 * 60);
    sound["att"] = Json::parse(R"({"k":"sfx","f":"whoosh_01.wav","t":"Быстрый свист"})");
    c->feed.push_back(sound);
    c->next_id = 41;
}

Community& community() {
    static Community c;
    static std::once_flag seeded;
    std::call_once(seeded, [] { seed(&c); });
    return c;
}

Json track_json(const httplib::Request& req, const char* track) {
    Json t = Json::object();
    t["url"] = base_of(req) + "/studio_people_tracks/" + track;
    t["title"] = "Дождь на крыше";
    t["dur"] = "12.00";
    return t;
}

// Called with the community's lock held.
Json person(const httplib::Request& req, int id, const char* colour, const char* status,
            const char* track) {
    Community& c = community();
    Json p = Json::object();
    p["id"] = id;
    p["nick"] = kDemoNicks[id];
    p["avatar"] = c.no_avatar.count(id)
                      ? ""
                      : base_of(req) + "/studio_people_avatars/" + std::to_string(id) + ".svg";
    p["colour"] = colour;
    p["status"] = c.no_status.count(id) ? "" : status;
    if (track && !c.no_track.count(id)) p["fav_track"] = track_json(req, track);
    return p;
}

Json demo_person(const httplib::Request& req, int id) {
    switch (id) {
        case 2:
            return person(req, 2, kColours[0], "монтирует клип", "demo_rain.mp3");
        case 3:
            return person(req, 3, kColours[1], "рендерит", nullptr);
        case 4:
            return person(req, 4, kColours[2], "слушает музыку", nullptr);
    }
    return nullptr;
}

// One action of /api_studio_people.php: the body as sent and the reply
// (already {"ok": true}) to fill. Called with the community's lock held.
struct Action {
    const httplib::Request& req;
    Json& b;
    Json& reply;
    bool signed_in, mod;
    void fail(const char* code) {
        reply["ok"] = false;
        reply["error"] = code;
    }
    std::string text(const char* key) const {
        auto it = b.find(key);
        return it != b.end() && it->is_string() ? it->get<std::string>() : std::string();
    }
    int64_t number(const char* key, int64_t missing = -1) const {
        auto it = b.find(key);
        return it != b.end() && it->is_number_integer() ? it->get<int64_t>() : missing;
    }
};

Json* message_of(int64_t id) {
    for (auto& m : community().feed)
        if (m["id"] == id && !m.contains("gone")) return &m;
    return nullptr;
}

bool has_link(const std::string& s) {
    for (const char* w : {"http://", "https://", "www."})
        if (s.find(w) != std::string::npos) return true;
    return false;
}

// Code points, not bytes: the limits are in letters.
size_t letters(const std::string& s) {
    size_t n = 0;
    for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
    return n;
}

std::string lower_ascii_and_cyrillic(std::string s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char ch = s[i];
        if (ch < 0x80) {
            out += static_cast<char>(std::tolower(ch));
        } else if (ch == 0xD0 && i + 1 < s.size()) {
            unsigned char nx = s[i + 1];
            ++i;
            if (nx >= 0x90 && nx <= 0x9F) {  // А..П
                out += '\xD0';
                out += static_cast<char>(nx + 0x20);
            } else if (nx >= 0xA0 && nx <= 0xAF) {  // Р..Я
                out += '\xD1';
                out += static_cast<char>(nx - 0x20);
            } else if (nx == 0x81) {  // Ё
                out += "\xD1\x91";
            } else {
                out += '\xD0';
                out += static_cast<char>(nx);
            }
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out;
}

Json me_json(const Action& a) {
    Community& c = community();
    Json me = Json::object();
    me["id"] = 1;
    me["nick"] = c.mode == 2 ? kInvented[c.nick_n % 4] : (a.signed_in ? "Вы" : "Гость");
    if (!c.avatar.empty()) me["avatar"] = c.avatar;
    me["mode"] = c.mode;
    me["mod"] = a.mod;
    me["dnd"] = c.dnd_until > now_secs() ? c.dnd_until : 0;
    me["status"] = c.status.is_object() && c.status["until"].get<int64_t>() > now_secs()
                       ? c.status
                       : Json(nullptr);
    me["stats_hidden"] = c.stats_hidden;
    me["fav_track"] = c.fav;
    return me;
}

// A message as others see it: a quiz keeps its answer until the user chose.
Json shown(const Json& m) {
    if (!m.contains("poll") || m["poll"]["my"] != -1 || !m["poll"].contains("right")) return m;
    Json out = m;
    out["poll"].erase("right");
    return out;
}

void act_poll(Action& a) {
    Community& c = community();
    // "t<n>" after "t<n-1>": each poll's answer follows its `since`.
    std::string since = a.text("since");
    int last = since.rfind('t', 0) == 0 ? std::atoi(since.c_str() + 1) : 0;
    a.reply["now"] = "t" + std::to_string(last + 1);
    a.reply["me"] = me_json(a);
    Json people = Json::array();
    for (int id : {2, 3, 4}) people.push_back(demo_person(a.req, id));
    a.reply["people"] = people;
    a.reply["hidden_n"] = 1;
    // The latest 30 messages, as they stand now (votes, reactions, deletions).
    Json feed = Json::array();
    size_t from = c.feed.size() > 30 ? c.feed.size() - 30 : 0;
    for (size_t i = from; i < c.feed.size(); ++i) feed.push_back(shown(c.feed[i]));
    a.reply["feed"] = feed;
    const Json* pinned = c.pin ? message_of(c.pin) : nullptr;
    a.reply["pin"] = pinned ? shown(*pinned) : Json(nullptr);
    // The demo sticker pack of the fake's emoji API: its animated emoji react.
    a.reply["emoji_pack"] = "CvDemo";
}

void act_say(Action& a) {
    Community& c = community();
    std::string text = a.text("text");
    Json att = a.b.contains("att") ? a.b["att"] : Json(nullptr);
    if (!a.signed_in) return a.fail("login");
    if (c.muted_until.count(1) && c.muted_until[1] > now_secs()) return a.fail("muted");
    if (c.mode == 3) return a.fail("hidden_me");
    if (letters(text) > 500) return a.fail("long");
    if (has_link(text)) return a.fail("link");
    if (text.empty() && !att.is_object()) return a.fail("bad");
    if (!text.empty() && text == c.last_said) return a.fail("same");
    if (!att.is_null()) {
        const std::string k =
            att.is_object() && att["k"].is_string() ? att["k"].get<std::string>() : "";
        bool ok = (k == "sfx" || k == "music") ? att["f"].is_string() && att["t"].is_string()
                  : k == "track"               ? att["u"].is_string() && att["t"].is_string()
                                               : false;
        if (!ok) return a.fail("bad");
    }
    c.last_said = text;
    Json item = message(c.next_id++, 1, text, now_secs());
    if (att.is_object()) item["att"] = att;
    c.feed.push_back(item);
    a.reply["id"] = item["id"];
}

void act_survey(Action& a) {
    Community& c = community();
    if (!a.signed_in) return a.fail("login");
    std::string q = a.text("q");
    if (q.find_first_not_of(" \t") == std::string::npos) return a.fail("q_empty");
    std::vector<std::string> options;
    std::set<std::string> seen;
    if (a.b["o"].is_array())
        for (const auto& o : a.b["o"])
            if (o.is_string() && !o.get<std::string>().empty()) {
                options.push_back(o.get<std::string>());
                if (!seen.insert(lower_ascii_and_cyrillic(o.get<std::string>())).second)
                    return a.fail("o_same");
            }
    if (options.size() < 2) return a.fail("o_few");
    if (options.size() > 6 || letters(q) > 200) return a.fail("long");
    Json item = message(c.next_id++, 1, "", now_secs());
    item["poll"] = demo_poll("", options, std::vector<int>(options.size(), 0), -1);
    item["poll"]["q"] = q;
    c.feed.push_back(item);
    a.reply["id"] = item["id"];
}

void act_vote(Action& a) {
    Json* m = message_of(a.number("id"));
    if (!m || !(*m)["poll"].is_object()) return a.fail("gone");
    Json& p = (*m)["poll"];
    int64_t n = a.number("n");
    if (n < 0 || n >= static_cast<int64_t>(p["o"].size())) return a.fail("bad");
    if (p["my"] != -1) return a.fail("same");
    p["my"] = n;
    p["n"][static_cast<size_t>(n)] = p["n"][static_cast<size_t>(n)].get<int>() + 1;
    a.reply["poll"] = p;
}

void act_react(Action& a) {
    Json* m = message_of(a.number("id"));
    std::string e = a.text("e");
    if (!m || e.empty()) return a.fail("gone");
    if ((*m)["from"] == 1) return a.fail("self");
    Json& re = (*m)["re"];
    std::string mine = (*m).contains("my_re") ? (*m)["my_re"].get<std::string>() : "";
    auto bump = [&](const std::string& k, int by) {
        int n = (re.contains(k) ? re[k].get<int>() : 0) + by;
        if (n > 0)
            re[k] = n;
        else
            re.erase(k);
    };
    if (!mine.empty()) bump(mine, -1);
    if (mine == e) {
        (*m).erase("my_re");
    } else {
        bump(e, 1);
        (*m)["my_re"] = e;
    }
    a.reply["re"] = re;
    a.reply["my_re"] = (*m).contains("my_re") ? (*m)["my_re"] : Json("");
}

void remove_message(Json& m) {
    Json gone = Json::object();
    gone["id"] = m["id"];
    gone["gone"] = true;
    m = gone;
}

void act_del(Action& a) {
    Json* m = message_of(a.number("id"));
    if (!m) return a.fail("gone");
    if ((*m)["from"] != 1) return a.fail("bad");
    remove_message(*m);
}

void act_report(Action& a) {
    Json* m = message_of(a.number("id"));
    if (!m) return a.fail("gone");
    if ((*m)["from"] == 1) return a.fail("self");
    community().reports.push_back(*m);
}

void act_older(Action& a) {
    Community& c = community();
    int64_t before = a.number("before", 0);
    Json out = Json::array();
    for (auto it = c.feed.rbegin(); it != c.feed.rend() && out.size() < 20; ++it)
        if ((*it)["id"].get<int64_t>() < before) out.insert(out.begin(), shown(*it));
    a.reply["feed"] = out;
    a.reply["more"] = !out.empty() && out[0]["id"].get<int64_t>() > 1;
}

void act_profile(Action& a) {
    Community& c = community();
    int64_t id = a.number("id");
    Json p;
    if (id == 1) {
        p = me_json(a);
        p["stats"] = Json::parse(R"({"drag":12,"render":3,"chat":5,"days":4})");
    } else {
        p = demo_person(a.req, static_cast<int>(id));
        if (p.is_null()) return a.fail("gone");
        p["about"] = Json::parse(
            R"({"bio":"Монтирую клипы и рекламу","work":"Студия «Кадр»","hire":1,"tg":"@mira_cut"})");
        p["stats"] = Json::parse(R"({"drag":140,"render":22,"chat":31,"days":60})");
        p["shelf"] = Json::parse(
            R"([{"k":"sfx","f":"whoosh_01.wav","t":"Быстрый свист"},{"k":"music","f":"drive_beat.wav","t":"Драйв"}])");
        if (c.muted_until.count(static_cast<int>(id))) p["muted"] = true;
        a.reply["profile"] = p;
        return;
    }
    p["about"] = c.about;
    p["shelf"] = c.shelf;
    a.reply["profile"] = p;
}

void act_about(Action& a) {
    Json about = Json::object();
    for (const char* k : {"bio", "work", "tg"}) {
        std::string v = a.text(k);
        if (letters(v) > 300) return a.fail("long");
        if (has_link(v)) return a.fail("link");
        about[k] = v;
    }
    about["hire"] = a.number("hire", 0) == 1 ? 1 : 0;
    community().about = about;
    a.reply["about"] = about;
}

void act_shelf(Action& a) {
    Community& c = community();
    std::string op = a.text("op"), f = a.text("f");
    if (f.empty()) return a.fail("bad");
    Json kept = Json::array();
    for (const auto& s : c.shelf)
        if (s["f"] != f) kept.push_back(s);
    if (op == "add") {
        std::string k = a.text("k");
        if (k != "sfx" && k != "music") return a.fail("bad");
        if (kept.size() >= 12) return a.fail("limit");
        Json s = Json::object();
        s["k"] = k;
        s["f"] = f;
        s["t"] = a.text("t");
        kept.push_back(s);
    } else if (op != "del") {
        return a.fail("bad");
    }
    c.shelf = kept;
    a.reply["shelf"] = c.shelf;
}

void act_mode(Action& a) {
    int64_t m = a.number("mode");
    if (m < 1 || m > 3) return a.fail("bad");
    community().mode = static_cast<int>(m);
    a.reply["me"] = me_json(a);
}

void act_rename(Action& a) {
    Community& c = community();
    ++c.nick_n;
    a.reply["me"] = me_json(a);
}

void act_dnd(Action& a) {
    int64_t m = a.number("minutes");
    if (m != 0 && m != 60 && m != 480) return a.fail("bad");
    community().dnd_until = m ? now_secs() + m * 60 : 0;
    a.reply["me"] = me_json(a);
}

void act_status(Action& a) {
    Community& c = community();
    int64_t minutes = a.number("minutes");
    std::string t = a.text("t"), p = a.text("p");
    if (minutes == 0) {
        c.status = nullptr;
    } else {
        if (minutes < 0 || minutes > 24 * 60) return a.fail("bad");
        if (letters(t) > 60) return a.fail("long");
        if (has_link(t)) return a.fail("link");
        if (t.empty() == p.empty()) return a.fail("bad");
        Json s = Json::object();
        s["e"] = a.text("e");
        if (!p.empty()) s["p"] = p;
        if (!t.empty()) s["t"] = t;
        s["until"] = now_secs() + minutes * 60;
        c.status = s;
    }
    a.reply["me"] = me_json(a);
}

void act_stats_vis(Action& a) {
    community().stats_hidden = a.number("hidden", 0) ? 1 : 0;
    a.reply["me"] = me_json(a);
}

void act_fav_set(Action& a) {
    // A cloud music file name, or empty to clear.
    std::string f = a.text("file");
    if (f.find('/') != std::string::npos || f.find("..") != std::string::npos) return a.fail("bad");
    Json t = nullptr;
    if (!f.empty()) {
        t = Json::object();
        t["file"] = f;
    }
    community().fav = t;
    a.reply["me"] = me_json(a);
}

void act_top(Action& a) {
    std::string metric = a.text("metric"), week = a.text("week");
    if ((metric != "drag" && metric != "render" && metric != "chat") ||
        (week != "cur" && week != "prev"))
        return a.fail("bad");
    // Scores differ by metric and week, so a switch shows a new order.
    int base = metric == "drag" ? 40 : metric == "render" ? 9 : 25;
    int shift = week == "cur" ? 0 : 1;
    Json top = Json::array();
    int ids[] = {2, 3, 4, 1};
    for (int i = 0; i < 4; ++i) {
        int id = ids[(i + shift) % 4];
        Json r = Json::object();
        r["id"] = id;
        r["nick"] = kDemoNicks[id];
        r["v"] = base - i * (base / 5);
        top.push_back(r);
    }
    a.reply["top"] = top;
    a.reply["metric"] = metric;
    a.reply["week"] = week;
}

// Moderator actions on a message (`id`) or a person (`pid`).
void act_mod(Action& a, const std::string& what) {
    Community& c = community();
    if (!a.mod) return a.fail("mod");
    if (what == "mod_del") {
        Json* m = message_of(a.number("id"));
        if (!m) return a.fail("gone");
        remove_message(*m);
    } else if (what == "mod_pin") {
        int64_t id = a.number("id");
        if (id != 0 && !message_of(id)) return a.fail("gone");
        c.pin = static_cast<int>(id);
    } else if (what == "mod_game") {
        if (a.text("g").empty()) return a.fail("bad");
        c.game_resets.push_back(a.b);
    } else {
        int pid = static_cast<int>(a.number("pid"));
        if (pid < 2 || pid > 4) return a.fail("gone");
        if (what == "mod_mute") {
            int64_t hours = a.number("hours");
            if (hours <= 0) return a.fail("bad");
            c.muted_until[pid] = now_secs() + hours * 3600;
        } else if (what == "mod_status") {
            c.no_status.insert(pid);
        } else if (what == "mod_track") {
            c.no_track.insert(pid);
        } else if (what == "mod_avatar") {
            c.no_avatar.insert(pid);
        }
    }
}

using Handler = void (*)(Action&);

// The actions the fake answers beyond {"ok": true}.
const std::map<std::string, Handler>& handlers() {
    static const std::map<std::string, Handler> table = {
        {"poll", act_poll},
        {"say", act_say},
        {"survey", act_survey},
        {"vote", act_vote},
        {"react", act_react},
        {"del", act_del},
        {"report", act_report},
        {"older", act_older},
        {"profile", act_profile},
        {"about", act_about},
        {"shelf", act_shelf},
        {"mode", act_mode},
        {"rename", act_rename},
        {"dnd", act_dnd},
        {"status", act_status},
        {"stats_vis", act_stats_vis},
        {"fav_set", act_fav_set},
        {"top", act_top},
        {"mod_del", [](Action& a) { act_mod(a, "mod_del"); }},
        {"mod_pin", [](Action& a) { act_mod(a, "mod_pin"); }},
        {"mod_mute", [](Action& a) { act_mod(a, "mod_mute"); }},
        {"mod_status", [](Action& a) { act_mod(a, "mod_status"); }},
        {"mod_track", [](Action& a) { act_mod(a, "mod_track"); }},
        {"mod_avatar", [](Action& a) { act_mod(a, "mod_avatar"); }},
        {"mod_game", [](Action& a) { act_mod(a, "mod_game"); }},
    };
    return table;
}

void api_people(const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse(req.body);
    if (!body || !body->is_object() || !(*body)["a"].is_string()) {
        res.status = 400;
        return res.set_content(R"({"ok":false,"error":"bad"})", "application/json");
    }
    Json& b = *body;
    const std::string name = b["a"].get<std::string>();
    const std::string token = b["token"].is_string() ? b["token"].get<std::string>() : "";
    Json reply = Json::object();
    reply["ok"] = true;
    if (people_games_action(name, b, reply))
        return res.set_content(json::dump(reply), "application/json");
    // Accounts whose token begins "tok-mod" moderate the chat.
    Action a{req, b, reply, !token.empty(), token.rfind("tok-mod", 0) == 0};
    {
        std::lock_guard lock(community().mu);
        auto it = handlers().find(name);
        if (it != handlers().end()) it->second(a);
    }
    people_games_extend(name, b, reply);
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
    {
        std::lock_guard lock(community().mu);
        community().avatar = me["avatar"].is_string() ? me["avatar"].get<std::string>() : "";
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
    {
        std::lock_guard lock(community().mu);
        community().fav = track;
    }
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
            j["data"] = cv::base64_encode(p.content);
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
        // The container's first bytes, so the clip reads as one.
        const std::string head = ext == "mov" ? std::string(
                                                    "\0\0\0\x14"
                                                    "ftyp",
                                                    8)
                                              : std::string("\x1A\x45\xDF\xA3", 4);
        res.set_content(head + "clip " + file, ext == "mov" ? "video/quicktime" : "video/webm");
        return true;
    }
    return false;
}

}  // namespace cv::fake
