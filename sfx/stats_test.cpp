// Usage statistics: the file format, the event and impression rules, and a
// damaged file that loses nothing.
#include "sfx/stats.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sfx/test_support.h"

namespace cv::sfx {
namespace {

namespace fs = std::filesystem;
using testing::SfxTest;

uint64_t g_now = 1'700'000'000;
uint64_t test_clock() {
    return g_now;
}

class Stats : public SfxTest {
  protected:
    void SetUp() override {
        SfxTest::SetUp();
        g_now = 1'700'000'000;
        set_stats_clock_for_tests(&test_clock);
    }
    void TearDown() override { set_stats_clock_for_tests(nullptr); }
    fs::path file() { return state_dir() / "sfx_stats.json"; }
};

TEST_F(Stats, FirstEventWritesTheWholeFileInItsOrder) {
    log_sfx_event("K", "drag", std::nullopt, std::nullopt);
    EXPECT_EQ(read(file()),
              R"({"stats":{"K":{"score":8.0,"last_used":1700000000,"type":"sound"}},)"
              R"("ai_config":{"hover":1.0,"play_short":2.0,"play_long":3.0,"drag":8.0,)"
              R"("favorite":20.0,"apply":15.0,"copy":10.0,"decay_days":14.0,"impression":0.0}})");
}

TEST_F(Stats, EventsFadeCapAndRetype) {
    log_sfx_event("K", "drag", std::nullopt, std::nullopt);
    g_now += 1'209'600;  // 14 days
    log_sfx_event("K", "play_long", std::nullopt, std::nullopt);
    EXPECT_NEAR(load_sfx_stats().stats["K"].score, 8 * std::exp(-1.0) + 3, 1e-9);
    log_sfx_event("K", "hover", std::nullopt, std::nullopt);  // same second: no fading
    EXPECT_NEAR(load_sfx_stats().stats["K"].score, 8 * std::exp(-1.0) + 4, 1e-9);

    auto db = load_sfx_stats();
    db.stats["cap"] = {9995, g_now, "sound"};
    db.stats["fx"] = {1, g_now, "effect"};
    db.ai_config.decay_days = -3;
    save_sfx_stats(db);
    log_sfx_event("cap", "favorite", std::nullopt, std::nullopt);
    log_sfx_event("cap", "apply", std::string("effect"), std::nullopt);
    log_sfx_event("fx", "unknown-event", std::nullopt, std::nullopt);
    g_now += 14 * 86400;
    log_sfx_event("fx", "nothing", std::nullopt, std::nullopt);  // decay -3 counts as 14
    db = load_sfx_stats();
    EXPECT_DOUBLE_EQ(db.stats["cap"].score, 10000);
    EXPECT_EQ(db.stats["cap"].type, "effect");
    EXPECT_EQ(db.stats["fx"].type, "effect");  // never set back to sound
    EXPECT_NEAR(db.stats["fx"].score, std::exp(-1.0), 1e-9);
    EXPECT_EQ(db.stats["fx"].last_used, g_now);
}

TEST_F(Stats, LegacyEntriesCarryOverOnlyFromSounds) {
    SfxStatsDB db;
    db.stats["boom.wav"] = {5, g_now - 86400 * 14, "sound"};
    db.stats["fx.wav"] = {5, g_now, "effect"};
    save_sfx_stats(db);
    log_sfx_event("c:/sfx/boom.wav", "drag", std::nullopt, std::string("boom.wav"));
    log_sfx_event("c:/sfx/fx.wav", "drag", std::nullopt, std::string("fx.wav"));
    db = load_sfx_stats();
    EXPECT_NEAR(db.stats["c:/sfx/boom.wav"].score, 5 * std::exp(-1.0) + 8, 1e-9);
    EXPECT_TRUE(db.stats.contains("boom.wav"));
    EXPECT_DOUBLE_EQ(db.stats["c:/sfx/fx.wav"].score, 8);
}

TEST_F(Stats, ImpressionsLowerKnownScoresOnly) {
    SfxStatsDB db;
    db.stats["A"] = {100, 42, "sound"};
    db.stats["B"] = {10, 42, "sound"};
    save_sfx_stats(db);
    log_sfx_impressions({"A", "A", "X"});
    db = load_sfx_stats();
    EXPECT_NEAR(db.stats["A"].score, 94.09, 1e-9);
    EXPECT_EQ(db.stats["A"].last_used, 42u);
    EXPECT_FALSE(db.stats.contains("X"));
    db.ai_config.impression = -50;
    save_sfx_stats(db);
    log_sfx_impressions({"B"});
    EXPECT_DOUBLE_EQ(load_sfx_stats().stats["B"].score, 0);

    fs::remove(file());
    log_sfx_impressions({});
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Stats, ReadingRules) {
    struct Case {
        const char* text;
        size_t entries;
        double copy_weight;
    };
    const Case cases[] = {
        // ai_config without impression reads; without copy it is the defaults.
        {R"({"stats":{"a":{"score":1,"last_used":2}},"ai_config":{"hover":1,"play_short":2,"play_long":3,"drag":8,"favorite":20,"apply":15,"copy":4,"decay_days":14}})",
         1, 4},
        {R"({"stats":{"a":[1,2,"effect"]}})", 1, 10},
        {R"({"stats":{},"ai_config":{"hover":1}})", 0, 10},
        {R"({"stats":{"a":{"score":1,"last_used":2},"a":{"score":3,"last_used":4}}})", 1, 10},
    };
    for (const auto& c : cases) {
        write(file(), c.text);
        auto db = load_sfx_stats();
        EXPECT_EQ(db.stats.size(), c.entries) << c.text;
        EXPECT_DOUBLE_EQ(db.ai_config.copy, c.copy_weight) << c.text;
    }
    write(file(), R"({"stats":{"a":{"score":1,"last_used":2},"a":{"score":3,"last_used":4}}})");
    EXPECT_DOUBLE_EQ(load_sfx_stats().stats["a"].score, 3);  // the later one wins
}

TEST_F(Stats, OneBadEntryCostsOnlyItselfAndTheOldTextIsKeptAside) {
    const std::string text =
        R"({"stats":{"good":{"score":4,"last_used":9},"bad":{"score":null,"last_used":1},)"
        R"("neg":{"score":1,"last_used":-1}}})";
    write(file(), text);
    auto db = load_sfx_stats();
    EXPECT_EQ(db.stats.size(), 1u);
    EXPECT_DOUBLE_EQ(db.stats["good"].score, 4);
    log_sfx_event("new", "drag", std::nullopt, std::nullopt);
    EXPECT_EQ(read(state_dir() / "sfx_stats.json.bad"), text);
    db = load_sfx_stats();
    EXPECT_TRUE(db.stats.contains("good"));
    EXPECT_TRUE(db.stats.contains("new"));
    EXPECT_FALSE(db.damaged);

    // A file that does not read at all is set aside before the new one.
    write(file(), "{not json");
    log_sfx_event("k", "drag", std::nullopt, std::nullopt);
    EXPECT_EQ(read(state_dir() / "sfx_stats.json.2.bad"), "{not json");
    EXPECT_EQ(load_sfx_stats().stats.size(), 1u);
}

TEST_F(Stats, VolumeIsStoredUnchanged) {
    set_sfx_volume(1.5f);
    EXPECT_FLOAT_EQ(get_sfx_volume(), 1.5f);
}

}  // namespace
}  // namespace cv::sfx
