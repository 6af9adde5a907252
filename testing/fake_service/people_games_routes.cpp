#include "testing/fake_service/people_games_routes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <vector>

namespace cv::fake {

namespace {

// A key of the request, null when it is missing (a const lookup of a missing
// key is not allowed).
const Json& field(const Json& body, const char* key) {
    static const Json none;
    auto it = body.find(key);
    return it == body.end() ? none : *it;
}

struct Round {
    std::string g;
    std::vector<int> deck;
};

struct Played {
    int score = 0;
    int place = 0;
};

struct GamesState {
    std::mutex mu;
    int next_tid = 1;
    std::map<std::string, Round> rounds;   // tid -> dealt round
    std::map<std::string, Played> played;  // g -> today's result
    std::set<int> ach{1};
    std::vector<int> ach_pending{1};  // earned since the last poll
    std::map<int, int> snow{{3, 4}};  // person -> snowballs on them
    std::map<int, int> thrown_at;     // person -> the user's throws
    int thrown = 0;
    int next_hit = 1;
    Json incoming = Json::array();
};

GamesState& games() {
    static GamesState s;
    return s;
}

// The other players' scores of the day, best first.
const std::map<std::string, std::vector<std::pair<const char*, int>>> kOthers = {
    {"memo", {{"Мира", 90}, {"Лев", 70}, {"Ася", 40}}},
    {"frames", {{"Ася", 100}, {"Мира", 67}, {"Лев", 33}}},
};

std::string today() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// The same cards for everyone on one day.
std::vector<int> deal(const std::string& g, const std::string& day) {
    uint32_t seed = 2166136261u;
    for (char c : day + g) seed = (seed ^ static_cast<unsigned char>(c)) * 16777619u;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    auto shuffle = [&](std::vector<int>& v) {
        for (size_t i = v.size(); i > 1; --i)
            std::swap(v[i - 1], v[next(static_cast<uint32_t>(i))]);
    };
    std::vector<int> pool(g == "memo" ? 20 : 10);
    std::iota(pool.begin(), pool.end(), 1);
    shuffle(pool);
    std::vector<int> deck;
    if (g == "memo") {
        for (int i = 0; i < 8; ++i) deck.insert(deck.end(), {pool[i], pool[i]});
    } else {
        deck.assign(pool.begin(), pool.begin() + 6);
    }
    shuffle(deck);
    if (g != "memo" && std::is_sorted(deck.begin(), deck.end())) std::swap(deck[0], deck[1]);
    return deck;
}

std::vector<int> ints(const Json& v) {
    std::vector<int> out;
    if (!v.is_array()) return out;
    for (const auto& x : v) out.push_back(x.is_number_integer() ? x.get<int>() : -1);
    return out;
}

// Replays the turned cards: the moves, or -1 when a turn was not possible
// or a pair is left.
int memo_moves(const std::vector<int>& deck, const std::vector<int>& turns) {
    std::vector<bool> matched(deck.size());
    std::vector<int> open;
    int moves = 0;
    for (int pos : turns) {
        if (pos < 0 || pos >= static_cast<int>(deck.size()) || matched[pos]) return -1;
        if (open.size() == 2) open.clear();
        if (std::find(open.begin(), open.end(), pos) != open.end()) return -1;
        open.push_back(pos);
        if (open.size() == 2) {
            ++moves;
            if (deck[open[0]] == deck[open[1]]) {
                matched[open[0]] = matched[open[1]] = true;
                open.clear();
            }
        }
    }
    return std::all_of(matched.begin(), matched.end(), [](bool m) { return m; }) ? moves : -1;
}

// Frames in their place out of the dealt ones, or -1 for a strip that is not
// each frame once.
int frames_right(const std::vector<int>& deck, const std::vector<int>& order) {
    if (order.size() != deck.size()) return -1;
    std::vector<int> sorted = deck;
    std::sort(sorted.begin(), sorted.end());
    std::set<int> seen;
    int right = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        int pos = order[i];
        if (pos < 0 || pos >= static_cast<int>(deck.size()) || !seen.insert(pos).second) return -1;
        if (deck[pos] == sorted[i]) ++right;
    }
    return right;
}

void earn(GamesState& s, int card, Json& fresh) {
    if (!s.ach.insert(card).second) return;
    s.ach_pending.push_back(card);
    fresh.push_back(card);
}

int place_of(const std::string& g, int score) {
    int place = 1;
    for (const auto& [nick, other] : kOthers.at(g))
        if (other > score) ++place;
    return place;
}

Json board(GamesState& s) {
    Json b = Json::object();
    b["day"] = today();
    Json list = Json::array();
    for (const char* g : {"memo", "frames"}) {
        Json e = Json::object();
        e["g"] = g;
        auto it = s.played.find(g);
        e["done"] = it != s.played.end();
        e["score"] = it != s.played.end() ? Json(it->second.score) : Json(nullptr);
        e["place"] = it != s.played.end() ? Json(it->second.place) : Json(nullptr);
        e["players"] = kOthers.at(g).size() + (it != s.played.end() ? 1 : 0);
        Json top = Json::array();
        std::vector<std::pair<std::string, int>> lines;
        for (const auto& [nick, score] : kOthers.at(g)) lines.emplace_back(nick, score);
        if (it != s.played.end()) lines.emplace_back("Вы", it->second.score);
        std::stable_sort(lines.begin(), lines.end(),
                         [](const auto& x, const auto& y) { return x.second > y.second; });
        for (size_t i = 0; i < lines.size() && i < 3; ++i) {
            Json t = Json::object();
            t["nick"] = lines[i].first;
            t["score"] = lines[i].second;
            top.push_back(t);
        }
        e["top"] = top;
        list.push_back(e);
    }
    b["games"] = list;
    return b;
}

void fail_reply(Json& reply, const char* code) {
    reply["ok"] = false;
    reply["error"] = code;
}

void game_go(GamesState& s, const Json& body, Json& reply) {
    const std::string g = field(body, "g").is_string() ? field(body, "g").get<std::string>() : "";
    if (g != "memo" && g != "frames") return fail_reply(reply, "bad");
    if (s.played.contains(g)) return fail_reply(reply, "played");
    std::string tid = "r" + std::to_string(s.next_tid++);
    Round r{g, deal(g, today())};
    reply["tid"] = tid;
    reply["g"] = g;
    reply["deck"] = r.deck;
    s.rounds[tid] = std::move(r);
}

void game_done(GamesState& s, const Json& body, Json& reply) {
    const std::string tid =
        field(body, "tid").is_string() ? field(body, "tid").get<std::string>() : "";
    auto it = s.rounds.find(tid);
    if (it == s.rounds.end()) return fail_reply(reply, "expired");
    Round round = it->second;
    s.rounds.erase(it);
    if (s.played.contains(round.g)) return fail_reply(reply, "played");
    const auto inp = ints(field(body, "inp"));
    Json fresh = Json::array();
    int score = 0;
    if (round.g == "memo") {
        int moves = memo_moves(round.deck, inp);
        int pairs = static_cast<int>(round.deck.size() / 2);
        score = moves < 0 ? 0 : std::max(10, 100 - 10 * (moves - pairs));
        earn(s, 13, fresh);
        if (moves == pairs) earn(s, 14, fresh);
    } else {
        int right = frames_right(round.deck, inp);
        score = right < 0 ? 0
                          : (100 * right + static_cast<int>(round.deck.size()) / 2) /
                                static_cast<int>(round.deck.size());
        earn(s, 15, fresh);
        if (right == static_cast<int>(round.deck.size())) earn(s, 16, fresh);
    }
    Played p{score, place_of(round.g, score)};
    s.played[round.g] = p;
    if (p.place == 1) earn(s, 19, fresh);
    reply["score"] = p.score;
    reply["place"] = p.place;
    reply["players"] = kOthers.at(round.g).size() + 1;
    reply["best"] = std::max(p.score, kOthers.at(round.g).front().second);
    reply["ach_new"] = fresh;
}

void throw_at(GamesState& s, const Json& body, Json& reply) {
    if (!field(body, "to").is_number_integer()) return fail_reply(reply, "gone");
    const int to = field(body, "to").get<int>();
    if (to == 1) return fail_reply(reply, "self");
    if (to < 2 || to > 4) return fail_reply(reply, "gone");
    if (to == 4) return fail_reply(reply, "dnd");
    if (s.thrown >= 20) return fail_reply(reply, "limit");
    if (s.snow[to] >= 5) return fail_reply(reply, "full");
    if (s.thrown_at[to] >= 3) return fail_reply(reply, "pair");
    ++s.thrown;
    ++s.thrown_at[to];
    ++s.snow[to];
    Json fresh = Json::array();
    earn(s, 7, fresh);
    reply["snow"] = s.snow[to];
    if (to == 2) {
        Json hit = Json::object();
        hit["id"] = s.next_hit++;
        hit["from"] = 2;
        hit["nick"] = "Мира";
        s.incoming.push_back(hit);
    }
}

}  // namespace

bool people_games_action(const std::string& a, const Json& body, Json& reply) {
    auto& s = games();
    std::lock_guard lock(s.mu);
    if (a == "game") {
        Json b = board(s);
        reply["day"] = b["day"];
        reply["games"] = b["games"];
    } else if (a == "game_go") {
        game_go(s, body, reply);
    } else if (a == "game_done") {
        game_done(s, body, reply);
    } else if (a == "throw") {
        throw_at(s, body, reply);
    } else {
        return false;
    }
    return true;
}

void people_games_extend(const std::string& a, const Json& body, Json& reply) {
    auto& s = games();
    std::lock_guard lock(s.mu);
    if (a == "profile") {
        if (reply["profile"].is_object()) reply["profile"]["ach"] = std::vector<int>{1, 2, 7, 13};
        return;
    }
    if (a != "poll" || reply["ok"] != true) return;
    if (field(body, "game") == 1) reply["game"] = board(s);
    if (field(body, "ach") == 1) {
        reply["me"]["ach"] = std::vector<int>(s.ach.begin(), s.ach.end());
        reply["ach_new"] = s.ach_pending;
        s.ach_pending.clear();
    }
    reply["incoming"] = s.incoming;
    s.incoming = Json::array();
    if (reply["people"].is_array())
        for (auto& p : reply["people"])
            if (p["id"].is_number_integer()) p["snow"] = s.snow[p["id"].get<int>()];
}

}  // namespace cv::fake
