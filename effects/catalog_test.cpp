#include "effects/catalog.h"

#include <cmath>

#include "effects/test_support.h"

namespace cv::effects {
namespace {

using testing::EffectsTest;

constexpr uint64_t kNow = 1'700'000'000;
uint64_t fixed_now() {
    return kNow;
}

class CatalogTest : public EffectsTest {
  protected:
    void SetUp() override {
        EffectsTest::SetUp();
        set_effects_clock_for_tests(fixed_now);
    }
    void TearDown() override {
        set_effects_clock_for_tests(nullptr);
        EffectsTest::TearDown();
    }
    fs::path cache() { return app_dir() / "effects_cache.json"; }
    void stats(const std::string& entries, double decay_days = 14) {
        write(app_dir() / "sfx_stats.json",
              R"({"stats":{)" + entries +
                  R"(},"ai_config":{"hover":1,"play_short":2,"play_long":3,"drag":8,)"
                  R"("favorite":20,"apply":15,"copy":10,"impression":0,"decay_days":)" +
                  std::to_string(decay_days) + "}}");
    }
    std::vector<std::string> ids(bool ai) {
        auto list = get_library(ai);
        EXPECT_TRUE(list) << list.error();
        std::vector<std::string> out;
        if (list)
            for (const auto& e : *list) out.push_back(e.id);
        return out;
    }
};

TEST_F(CatalogTest, UnreadableCatalogueFilesAreDeletedAndAnswerEmpty) {
    const std::vector<std::string> bad = {
        "",
        "\xEF\xBB\xBF[]",
        R"({"id":"a"})",
        R"([{"id":"a"}] x)",
        R"([{"name_ui":"no id"}])",
        R"([{"id":"a","is_new":null}])",
        R"([{"id":"a","id":"b"}])",
        R"([{"id":"a","controls":[1,}])",
        R"([["a"]])",
        R"([["a","free",null,null,null,null,false,null,null,null,null,"extra"]])",
    };
    for (const auto& text : bad) {
        write(cache(), text);
        auto list = get_library(false);
        ASSERT_TRUE(list) << text;
        EXPECT_TRUE(list->empty()) << text;
        EXPECT_FALSE(fs::exists(cache())) << text;
    }
}

TEST_F(CatalogTest, MissingAndEmptyCataloguesAnswerEmptyAndAreKept) {
    EXPECT_TRUE(get_library(true)->empty());
    EXPECT_FALSE(fs::exists(cache()));
    write(cache(), " [ ]\n");
    EXPECT_TRUE(get_library(false)->empty());
    EXPECT_TRUE(fs::exists(cache()));
}

TEST_F(CatalogTest, ACatalogueThatCannotBeReadIsKept) {
    // It opens, but every read fails: nothing is deleted.
    fs::create_directories(cache() / "inside");
    auto list = get_library(false);
    ASSERT_TRUE(list) << list.error();
    EXPECT_TRUE(list->empty());
    EXPECT_TRUE(fs::exists(cache() / "inside"));
}

TEST_F(CatalogTest, ControlsAreReadLeniently) {
    write(cache(), R"([
      {"id":"one","controls":{"label":"Size","min":5}},
      {"id":"text","controls":"nope"},
      {"id":"badel","category":"Blur","controls":[{"label":"ok"},{"id":"no label"}]},
      {"id":"list","controls":[{"label":"A","writes":{"x":[1,2]},"multiline":true},{"label":"B"}]},
      ["arr","pro","Array form"]
    ])");
    auto list = get_library(false);
    ASSERT_TRUE(list) << list.error();
    const Json rows = respond_library_rows(*list);
    std::map<std::string, Json> by_id;
    for (const auto& r : rows) by_id[r["id"].get<std::string>()] = r;
    ASSERT_EQ(by_id.size(), 5u);
    const auto& one = by_id["one"]["controls"];
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(json::dump(one[0]),
              R"({"id":"","label":"Size","type":null,"options":null,"icons":null,"min":5.0,)"
              R"("max":0.0,"step":0.0,"default":0.0,"r":null,"g":null,"b":null})");
    EXPECT_TRUE(by_id["text"]["controls"].is_null());
    EXPECT_TRUE(by_id["badel"]["controls"].is_null());
    EXPECT_EQ(by_id["badel"]["category"], "Blur");
    const auto& l = by_id["list"]["controls"];
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(json::dump(l[0]["writes"]), R"({"x":[1,2]})");
    EXPECT_EQ(l[0]["multiline"], true);
    EXPECT_FALSE(l[1].contains("writes"));
    EXPECT_EQ(by_id["arr"]["access_level"], "pro");
    EXPECT_EQ(by_id["arr"]["name_ui"], "Array form");
    // Row keys in the screen's order.
    std::vector<std::string> keys;
    for (auto it = rows[0].begin(); it != rows[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "access_level", "name_ui", "category",
                                              "preview", "description", "is_new", "effect_type",
                                              "lua_setting", "code", "controls", "score"}));
}

TEST_F(CatalogTest, NameOrderWithoutRanking) {
    write(cache(), R"([{"id":"g","name_ui":"gamma"},{"id":"b","name_ui":"Beta"},
      {"id":"a","name_ui":"alpha"},{"id":"Яблоко"},{"id":"e","name_ui":""},{"id":"aa"}])");
    stats(R"("g":{"score":50,"last_used":1699999999,"type":"effect"})");
    EXPECT_EQ(ids(false), (std::vector<std::string>{"e", "aa", "a", "b", "g", "Яблоко"}));
    const auto list = get_library(false);
    for (const auto& e : *list) EXPECT_EQ(e.score, 0);
}

TEST_F(CatalogTest, RankingFollowsTheUsageStatistics) {
    write(cache(), R"([{"id":"zeta"},{"id":"fresh"},{"id":"old"},{"id":"alpha"},
      {"id":"recent0"},{"id":"future"},{"id":"neg"}])");
    stats(R"("old":{"score":3,"last_used":)" + std::to_string(kNow - 14 * 86400) +
          R"(,"type":"effect"},"fresh":{"score":3,"last_used":)" + std::to_string(kNow) +
          R"(,"type":"effect"},"recent0":{"score":0,"last_used":500,"type":"effect"},)"
          R"("future":{"score":1,"last_used":)" +
          std::to_string(kNow + 1000) +
          R"(,"type":"sound"},"neg":{"score":-5,"last_used":100,"type":"effect"})");
    auto list = get_library(true);
    ASSERT_TRUE(list) << list.error();
    std::map<std::string, double> score;
    std::vector<std::string> order;
    for (const auto& e : *list) {
        score[e.id] = e.score;
        order.push_back(e.id);
    }
    EXPECT_NEAR(score["old"], std::log(4.0) * std::exp(-1.0), 1e-12);
    EXPECT_NEAR(score["fresh"], std::log(4.0), 1e-12);
    EXPECT_NEAR(score["future"], std::log(2.0), 1e-12);
    EXPECT_EQ(score["neg"], 0);
    // Equal zero scores: the later last use first, then the name.
    EXPECT_EQ(order, (std::vector<std::string>{"fresh", "future", "old", "recent0", "neg", "alpha",
                                               "zeta"}));
}

TEST_F(CatalogTest, DecayDaysOfZeroCountAsFourteen) {
    write(cache(), R"([{"id":"x"}])");
    stats(R"("x":{"score":3,"last_used":)" + std::to_string(kNow - 14 * 86400) +
              R"(,"type":"effect"})",
          0);
    EXPECT_NEAR(get_library(true)->at(0).score, std::log(4.0) * std::exp(-1.0), 1e-12);
}

TEST_F(CatalogTest, SwitchedOffEffectsAreASet) {
    EXPECT_FALSE(set_effect_enabled("fx", false).value());
    EXPECT_FALSE(set_effect_enabled("fx", false).value());
    EXPECT_EQ(get_disabled_effects(), std::vector<std::string>{"fx"});
    EXPECT_TRUE(set_effect_enabled("other", true).value());
    EXPECT_TRUE(set_effect_enabled("fx", true).value());
    EXPECT_TRUE(get_disabled_effects().empty());
}

}  // namespace
}  // namespace cv::effects
