// The AI search rows as the dispatcher calls them: names, kinds, argument
// errors before anything is sent, defaults, and replies passed through.
#include <gtest/gtest.h>

#include <map>

#include "aisearch/test_support.h"
#include "commands/row_test_support.h"
#include "core/config.h"

namespace cv::cmd {
namespace {

using aisearch::testing::AiWorld;

// The last request the stand-in received, without its id.
Json last_request(const AiWorld& w) {
    auto all = w.requests();
    if (all.empty()) return Json();
    Json r = all.back();
    r.erase("id");
    return r;
}

TEST(AiSearchRows, NamesAndKinds) {
    const std::map<std::string, Kind> expected = {
        {"sfx_ai_available", Kind::sync},  {"sfx_ai_cache_size", Kind::async},
        {"sfx_ai_clear", Kind::async},     {"sfx_ai_search", Kind::async},
        {"sfx_ai_similar", Kind::async},   {"music_ai_search", Kind::async},
        {"music_ai_similar", Kind::async}, {"sfx_ai_index", Kind::async},
        {"sfx_ai_load", Kind::async},      {"sfx_ai_names", Kind::async},
        {"sfx_ai_forget", Kind::async},    {"sfx_ai_pause", Kind::async},
        {"sfx_ai_cancel", Kind::async},    {"music_smart_search", Kind::async},
    };
    expect_row_kinds(expected);
}

TEST(AiSearchRows, ArgumentErrorsSendNothing) {
    AiWorld w;
    const std::vector<std::pair<std::string, std::string>> table = {
        {"sfx_ai_search", "{}"},
        {"sfx_ai_search", R"({"text":"a","limit":-1})"},
        {"sfx_ai_search", R"({"text":"a","limit":1.5})"},
        {"sfx_ai_search", R"({"text":"a","limit":4294967296})"},
        {"sfx_ai_search", R"({"text":"a","fast":"yes"})"},
        {"sfx_ai_similar", R"({"limit":3})"},
        {"music_ai_search", R"({"text":5})"},
        {"sfx_ai_index", R"({"roots":"/x"})"},
        {"sfx_ai_load", R"({"music":true})"},
        {"sfx_ai_names", "{}"},
        {"sfx_ai_forget", R"({"music":false})"},
        {"sfx_ai_pause", "{}"},
        {"music_smart_search", R"({"q":"x"})"},
    };
    for (const auto& [name, a] : table) {
        auto r = call_json(name, a);
        ASSERT_FALSE(r) << name << " " << a;
        EXPECT_TRUE(r.error().starts_with("invalid args `")) << r.error();
        EXPECT_NE(r.error().find("for command `" + name + "`"), std::string::npos) << r.error();
    }
    EXPECT_EQ(call("sfx_ai_pause", Json::object()).error(),
              "invalid args `paused` for command `sfx_ai_pause`: command sfx_ai_pause missing "
              "required key paused");
    EXPECT_TRUE(w.requests().empty());
    EXPECT_EQ(w.service_starts(), 0u);
}

TEST(AiSearchRows, RequestsCarryTheirDefaults) {
    AiWorld w;
    update_config([&](Config& c) { c.sfx_paths = {w.library.string()}; });
    const std::vector<std::tuple<std::string, std::string, std::string>> table = {
        {"sfx_ai_search", R"({"text":"a b","limit":null,"fast":null})",
         R"({"cmd":"search","text":"a b","limit":300,"qx":null})"},
        {"sfx_ai_similar", R"({"path":"/A/b.WAV"})",
         R"({"cmd":"similar","path":"/A/b.WAV","limit":100})"},
        {"music_ai_search", R"({"text":"x","limit":0})",
         R"({"cmd":"music_search","text":"x","limit":0})"},
        {"music_ai_similar", R"({"path":"p"})", R"({"cmd":"music_similar","path":"p","limit":60})"},
        {"sfx_ai_index", "{}",
         R"({"cmd":"index","roots":[")" + w.library.string() + R"("],"only":null})"},
        {"sfx_ai_index", R"({"roots":null,"music":true,"only":["/l/a.wav"]})",
         R"({"cmd":"music_index","roots":[")" + w.library.string() + R"("],"only":["/l/a.wav"]})"},
        {"sfx_ai_index", R"({"roots":[],"music":null})",
         R"({"cmd":"index","roots":[],"only":null})"},
        {"sfx_ai_load", R"({"roots":[],"music":true})", R"({"cmd":"music_load","roots":[]})"},
        {"sfx_ai_names", R"({"paths":["/l/x 01.wav"]})",
         R"({"cmd":"names","paths":["/l/x 01.wav"]})"},
        {"sfx_ai_forget", R"({"path":"/l/x.wav","music":null})",
         R"({"cmd":"forget","path":"/l/x.wav","music":false})"},
        {"sfx_ai_pause", R"({"paused":true})", R"({"cmd":"pause"})"},
        {"sfx_ai_pause", R"({"paused":false})", R"({"cmd":"resume"})"},
        {"sfx_ai_cancel", "{}", R"({"cmd":"cancel"})"},
    };
    for (const auto& [name, a, sent] : table) {
        auto r = call_json(name, a);
        ASSERT_TRUE(r) << name << ": " << r.error();
        EXPECT_EQ((*r)["ok"], true) << name;
        EXPECT_EQ(json::dump(last_request(w)), sent) << name << " " << a;
    }
    update_config([&](Config& c) { c.sfx_paths.clear(); });
}

TEST(AiSearchRows, LoadAndNamesAnswerWhatTheServiceKnows) {
    AiWorld w;
    const auto kick = w.sound("drums/kick 01.wav", 176400);
    w.sound("drums/snare.wav");
    ASSERT_TRUE(call_json("sfx_ai_index", R"({"roots":[")" + w.library.string() +
                                              R"("],"only":[")" + kick.string() + R"("]})"));
    auto load = call_json("sfx_ai_load", R"({"roots":[")" + w.library.string() + R"("]})");
    ASSERT_TRUE(load) << load.error();
    ASSERT_EQ((*load)["items"].size(), 1u);
    EXPECT_EQ((*load)["items"][0][0], kick.string());
    EXPECT_EQ((*load)["items"][0][1], 1.0);
    EXPECT_EQ(json::dump((*load)["roots"]), R"([[")" + w.library.string() + R"(",2,1]])");
    auto names = call_json("sfx_ai_names", R"({"paths":[")" + kick.string() + R"("]})");
    ASSERT_TRUE(names);
    EXPECT_EQ((*names)["items"][kick.string()][0][0], "Drums Kick");
    ASSERT_TRUE(call_json("sfx_ai_forget", R"({"path":")" + kick.string() + R"("})"));
    auto after = call_json("sfx_ai_load", R"({"roots":[")" + w.library.string() + R"("]})");
    EXPECT_TRUE((*after)["items"].empty());
}

TEST(AiSearchRows, AvailabilityAndTheCacheWithoutADataRootSource) {
    AiWorld w(false, false);
    EXPECT_EQ(*call("sfx_ai_available"), false);
    EXPECT_EQ(*call("sfx_ai_cache_size"), 0);
    EXPECT_TRUE(call("sfx_ai_clear")->is_null());
    w.install_helper();
    w.install_models();
    EXPECT_EQ(*call("sfx_ai_available"), true);
}

}  // namespace
}  // namespace cv::cmd
