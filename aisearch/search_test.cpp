// Query normalising and the two web-service answers as tables; the text
// search with its expansion, the similarity and music searches and the
// smart music search against the fake web service and the helper stand-in.
#include "aisearch/search.h"

#include <gtest/gtest.h>

#include <ranges>

#include "aisearch/service.h"
#include "aisearch/test_support.h"
#include "service/identity.h"
#include "testing/fake_service/api_base.h"

namespace cv::aisearch {
namespace {

namespace fs = std::filesystem;

using testing::AiWorld;

TEST(SfxQuery, Normalising) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"  Ёжик в ТУМАНЕ \t", "ежик в тумане"},
        {"ёлка Ё", "елка е"},
        {"\u3000Whoosh\u00a0", "whoosh"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& [in, out] : table) EXPECT_EQ(normalize_sfx_query(in), out) << in;
}

TEST(SfxQuery, TermsAndTheExpansionReply) {
    EXPECT_EQ(split_qx_terms(" whoosh | air swish |"),
              (std::vector<std::string>{"whoosh", "air swish"}));
    EXPECT_EQ(split_qx_terms("a||b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(split_qx_terms(" | | ").empty());

    struct Case {
        std::string body;
        std::optional<std::string> json;  // the expansion, none when there is none
    };
    const std::vector<Case> table = {
        {"OK\nEN\twhoosh | swish\nNEG\tmusic\nLEN\tshort\nKIND\twhoosh\n",
         R"({"en":["whoosh","swish"],"neg":["music"],"len":"short","kind":"whoosh"})"},
        {"OK\r\nEN\ta\r\nLEN\tlong\r\n", R"({"en":["a"],"neg":[],"len":"long","kind":""})"},
        {"OK\nEN\tfirst\nEN\tsecond\nen\tlower\nLEN\t\nKIND",
         R"({"en":["second"],"neg":[],"len":"","kind":""})"},
        {"OK\n\nLEN\t long \nEN\tx", R"({"en":["x"],"neg":[],"len":" long ","kind":""})"},
        {"OK", R"({"en":[],"neg":[],"len":"any","kind":""})"},
        {"OK \nEN\tx", std::nullopt},
        {"ok\nEN\tx", std::nullopt},
        {"OK\r\r\nEN\tx", std::nullopt},
        {"", std::nullopt},
        {"ERR|x", std::nullopt},
    };
    for (const auto& c : table) {
        auto qx = parse_qx_reply(c.body);
        ASSERT_EQ(qx.has_value(), c.json.has_value()) << c.body;
        if (qx) {
            EXPECT_EQ(json::dump(json::to_json(*qx)), *c.json) << c.body;
        }
    }
}

TEST(DeviceId, FirstThirtyTwoHexDigitsInLowerCase) {
    EXPECT_EQ(device_id("AB-CD:0123456789abcdef0123456789ABCDEFFFFF"),
              "abcd0123456789abcdef0123456789ab");
    EXPECT_EQ(device_id("fallback_id"), std::nullopt);
    EXPECT_EQ(device_id(std::string(31, 'a')), std::nullopt);
    EXPECT_EQ(device_id(std::string(32, 'F')), std::string(32, 'f'));
}

TEST(SmartMusicReply, RowsAndFailures) {
    struct Case {
        std::string body;
        std::string out;  // the rows, or "!" and the failure text
    };
    const std::vector<Case> table = {
        {"OK\r\nrain.mp3\t0.75\tcalm piano\r\n", R"([["rain.mp3",0.75,"calm piano"]])"},
        {"OK\nonly.mp3\n\tskipped\t1\tx\nbad.mp3\tabc\tn\nx.mp3\t1\tn\textra",
         R"([["only.mp3",0.0,""],["bad.mp3",0.0,"n"],["x.mp3",1.0,"n"]])"},
        {"OK\ninf.mp3\tinf\t\nnan.mp3\tnan\t", R"([["inf.mp3",null,""],["nan.mp3",null,""]])"},
        {"OK\ne.mp3\t1e-1\t\np.mp3\t+2.5\t", R"([["e.mp3",0.1,""],["p.mp3",2.5,""]])"},
        {"OK", "[]"},
        {"OK\n", "[]"},
        {"ERR|", "!"},
        {"ERR|no such track\nmore", "!no such track"},
        {"Service down", "!Service down"},
        {"", "!"},
    };
    for (const auto& c : table) {
        auto rows = parse_smart_reply(c.body);
        if (c.out.starts_with("!")) {
            ASSERT_FALSE(rows) << c.body;
            EXPECT_EQ(rows.error(), c.out.substr(1)) << c.body;
        } else {
            ASSERT_TRUE(rows) << c.body << ": " << rows.error();
            EXPECT_EQ(json::dump(*rows), c.out) << c.body;
        }
    }
}

// The helper stand-in behind a fake web service with a known machine id.
struct WebWorld : AiWorld {
    fake::FakeService web;
    WebWorld() {
        auto port = fake::serve_as_api_base(web, env);
        EXPECT_TRUE(port) << port.error();
        machine_id("0123456789abcdef0123456789abcdef");
    }
    ~WebWorld() { service::set_machine_id_reader_for_tests(nullptr); }
    void machine_id(std::optional<std::string> id) {
        service::set_machine_id_reader_for_tests([id] { return id; });
    }
    void expansion(std::string body, uint16_t status = 200, uint32_t delay_ms = 0) {
        fake::ProgrammedReply r;
        r.status = status;
        r.body = std::move(body);
        r.delay_ms = delay_ms;
        web.program("api_studio_sfxq.php", r);
    }
    size_t expansion_asks() const { return web.requests("api_studio_sfxq.php").size(); }
    Json last_search() const {
        for (const auto& r : requests() | std::views::reverse)
            if (r["cmd"] == "search") return r;
        return Json();
    }
};

TEST(SfxAiSearch, ExpandsOnceThenServesTheCacheAndFastNeverWaits) {
    WebWorld w;
    w.sound("Whoosh Air.wav");
    w.sound("swish fast.wav");
    w.sound("door knock.wav");
    ASSERT_TRUE(sfx_ai_index(std::vector<std::string>{w.library.string()}, false, std::nullopt));
    // An error status with an "OK" body still expands.
    w.expansion("OK\nEN\twhoosh|swish\nNEG\tmusic\nLEN\tshort\nKIND\twhoosh\n", 500);

    auto fast = sfx_ai_search("  Воздух Ё ", std::nullopt, true);
    ASSERT_TRUE(fast) << fast.error();
    EXPECT_EQ((*fast)["qx"], false);
    EXPECT_TRUE((*fast)["qxd"].is_null());
    EXPECT_EQ(w.expansion_asks(), 0u);
    EXPECT_TRUE(w.last_search()["qx"].is_null());

    auto full = sfx_ai_search("  Воздух Ё ", std::nullopt, false);
    ASSERT_TRUE(full) << full.error();
    const std::string qxd =
        R"({"en":["whoosh","swish"],"neg":["music"],"len":"short","kind":"whoosh"})";
    EXPECT_EQ((*full)["qx"], true);
    EXPECT_EQ(json::dump((*full)["qxd"]), qxd);
    ASSERT_EQ(w.expansion_asks(), 1u);
    const auto asked = w.web.requests("api_studio_sfxq.php")[0];
    EXPECT_EQ(asked.header("Content-Type"), "application/json");
    const std::string d = *device_id(service::hardware_id());
    EXPECT_EQ(asked.body, R"({"q":"воздух е","d":")" + d + R"(","v":"1.0.39"})");
    // The service gets the text as typed, the limit and the expansion.
    const Json sent = w.last_search();
    EXPECT_EQ(json::dump(sent), R"({"cmd":"search","text":"  Воздух Ё ","limit":300,"qx":)" + qxd +
                                    R"(,"id":)" + std::to_string(sent["id"].get<uint64_t>()) + "}");
    // Rows as the service ranked them; the two expansion words match two files.
    ASSERT_EQ((*full)["items"].size(), 3u);
    EXPECT_EQ((*full)["items"][0][0], (w.library / "Whoosh Air.wav").string());
    EXPECT_EQ((*full)["items"][1][0], (w.library / "swish fast.wav").string());
    const auto keys = std::vector<std::string>{"ok", "items", "id", "qx", "qxd"};
    std::vector<std::string> got;
    for (auto it = full->begin(); it != full->end(); ++it) got.push_back(it.key());
    EXPECT_EQ(got, keys);

    auto again = sfx_ai_search("воздух ё", 7, true);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["qx"], true);
    EXPECT_EQ(w.expansion_asks(), 1u);
    EXPECT_EQ(w.last_search()["limit"], 7);
}

TEST(SfxAiSearch, NoExpansionCases) {
    struct Case {
        const char* what;
        std::string text;
        std::string reply;
        std::optional<std::string> machine;
        bool asks;
    };
    const std::string ok = "OK\nEN\tx\n";
    const std::vector<Case> table = {
        {"121 characters", std::string(121, 'a'), ok, "0123456789abcdef0123456789abcdef", false},
        {"blank", "   ", ok, "0123456789abcdef0123456789abcdef", false},
        {"no device id", "kick", ok, std::nullopt, false},
        {"first line not OK", "kick", "OK \nEN\tx", "0123456789abcdef0123456789abcdef", true},
        {"empty EN", "kick", "OK\nEN\t | ", "0123456789abcdef0123456789abcdef", true},
    };
    for (const auto& c : table) {
        WebWorld w;
        w.machine_id(c.machine);
        w.expansion(c.reply);
        auto r = sfx_ai_search(c.text, 0, false);
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        EXPECT_EQ((*r)["qx"], false) << c.what;
        EXPECT_TRUE((*r)["qxd"].is_null()) << c.what;
        EXPECT_EQ(w.expansion_asks(), c.asks ? 1u : 0u) << c.what;
        EXPECT_EQ(w.last_search()["text"], c.text) << c.what;
        EXPECT_EQ(w.last_search()["limit"], 0) << c.what;
        // Nothing was stored: the next full call asks again.
        if (c.asks) {
            ASSERT_TRUE(sfx_ai_search(c.text, 0, false));
            EXPECT_EQ(w.expansion_asks(), 2u) << c.what;
        }
    }
}

TEST(SfxAiSearch, LongestExpandedTextCountsCharactersNotBytes) {
    WebWorld w;
    w.expansion("OK\nEN\tx\n");
    std::string cyrillic;
    for (int i = 0; i < 120; ++i) cyrillic += "ж";
    auto r = sfx_ai_search(cyrillic, std::nullopt, false);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["qx"], true);
}

TEST(SfxAiSearch, ASlowWebServiceIsGivenUpAndTheSearchStillRuns) {
    WebWorld w;
    w.expansion("OK\nEN\tx\n", 200, 4500);
    auto r = sfx_ai_search("kick", std::nullopt, false);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["qx"], false);
}

TEST(SfxAiSearch, AnExpansionFetchedBeforeAServiceFailureStaysCached) {
    WebWorld w;
    w.expansion("OK\nEN\tboom\n");
    w.env.set("CV_FAKE_AI_FAIL", "search:index missing");
    auto r = sfx_ai_search("kick", std::nullopt, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "index missing");
    // A fresh service without the failure; the expansion comes from the cache.
    w.env.set("CV_FAKE_AI_FAIL", std::nullopt);
    stop_search_service();
    auto cached = sfx_ai_search("KICK", std::nullopt, true);
    ASSERT_TRUE(cached) << cached.error();
    EXPECT_EQ((*cached)["qx"], true);
    EXPECT_EQ(w.expansion_asks(), 1u);
}

TEST(SimilarAndMusicSearches, SendTheirRequestsUnchanged) {
    WebWorld w;
    const auto a = w.sound("Drums/Kick Hard.wav");
    w.sound("Drums/kick soft.wav");
    w.sound("Drums/snare.wav");
    ASSERT_TRUE(sfx_ai_index(std::vector<std::string>{w.library.string()}, false, std::nullopt));
    auto similar = sfx_ai_similar(a.string(), std::nullopt);
    ASSERT_TRUE(similar) << similar.error();
    ASSERT_EQ((*similar)["items"].size(), 2u);
    EXPECT_EQ((*similar)["items"][0][0], (w.library / "Drums/kick soft.wav").string());
    EXPECT_EQ((*similar)["items"][1][0], (w.library / "Drums/snare.wav").string());
    EXPECT_FALSE(similar->contains("qx"));
    ASSERT_TRUE(music_ai_search(" Calm PIANO ", std::nullopt));
    ASSERT_TRUE(music_ai_similar("/Music/A.MP3", 0));
    ASSERT_TRUE(sfx_ai_similar("C:/X/y.wav", 5));
    std::vector<std::string> lines;
    for (const auto& r : w.requests()) {
        Json copy = r;
        copy.erase("id");
        lines.push_back(json::dump(copy));
    }
    ASSERT_GE(lines.size(), 5u);
    const std::vector<std::string> tail(lines.end() - 4, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        R"({"cmd":"similar","path":")" + a.string() + R"(","limit":100})",
                        R"({"cmd":"music_search","text":" Calm PIANO ","limit":60})",
                        R"({"cmd":"music_similar","path":"/Music/A.MP3","limit":0})",
                        R"({"cmd":"similar","path":"C:/X/y.wav","limit":5})"}));
    EXPECT_EQ(w.expansion_asks(), 0u);
}

TEST(MusicSmartSearch, SendsItsBodyAndReadsTheRows) {
    WebWorld w;
    fake::ProgrammedReply r;
    r.status = 503;
    r.body = "OK\r\nrain.mp3\t0.75\tcalm piano\r\n";
    w.web.program("api_lumbrook_search.php", r);
    auto rows = music_smart_search("text", "", false, "");
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(json::dump(*rows), R"([["rain.mp3",0.75,"calm piano"]])");
    ASSERT_TRUE(music_smart_search("similar", "q", true, "a.mp3"));
    auto sent = w.web.requests("api_lumbrook_search.php");
    ASSERT_EQ(sent.size(), 2u);
    const std::string d = *device_id(service::hardware_id());
    EXPECT_EQ(sent[0].body,
              R"({"mode":"text","d":")" + d + R"(","v":"1.0.39","q":"","deep":0,"file":""})");
    EXPECT_EQ(sent[1].body, R"({"mode":"similar","d":")" + d +
                                R"(","v":"1.0.39","q":"q","deep":1,"file":"a.mp3"})");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_TRUE(sent[0].header("Authorization").empty());

    w.machine_id(std::nullopt);
    auto device = music_smart_search("text", "x", false, "");
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error(), "device");
    EXPECT_EQ(w.web.requests("api_lumbrook_search.php").size(), 2u);
}

// What the running program gets from the fake service when no test has
// programmed these paths (the browser tests rely on it).
TEST(FakeServiceAnswers, ExpansionAndSmartSearchOfTheDemoLibrary) {
    WebWorld w;
    auto r = sfx_ai_search("Глухой УДАР", std::nullopt, false);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(
        json::dump((*r)["qxd"]),
        R"({"en":["глухой удар","impact sound"],"neg":["music"],"len":"short","kind":"impact"})");
    auto rows = music_smart_search("text", "спокойное пианино", true, "");
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(
        json::dump(*rows),
        R"([["calm_piano.wav",0.9,"подобрано по настроению"],["drive_beat.wav",0.3,"подобрано по настроению"]])");
    auto like = music_smart_search("similar", "", false, "calm_piano.wav");
    ASSERT_TRUE(like);
    EXPECT_EQ(json::dump(*like), R"([["drive_beat.wav",0.7,""]])");
    w.machine_id(std::nullopt);
    EXPECT_EQ(music_smart_search("text", "x", false, "").error(), "device");
}

TEST(MusicSmartSearch, AnUnreachableServiceGivesTheClientsText) {
    WebWorld w;
    w.env.set("CV_API_BASE", "http://127.0.0.1:9");
    auto rows = music_smart_search("text", "x", false, "");
    ASSERT_FALSE(rows);
    EXPECT_FALSE(rows.error().empty());
}

}  // namespace
}  // namespace cv::aisearch
