#include "color/journal.h"

#include <gtest/gtest.h>

#include "color/foundation.h"
#include "core/test_fixtures.h"

namespace cv::color {
namespace {

using cv::testing::read_text;
using cv::testing::ScopedEnv;
using cv::testing::TempDir;
using cv::testing::write_text;

struct Home {
    TempDir dir;
    ScopedEnv env{{"LOCALAPPDATA", (dir / "l").string()}};
    fs::path color() { return *color_work_dir(""); }
};

TEST(ColorJournal, ReadsOnlyAnEntry) {
    struct Case {
        std::optional<std::string> text;
        bool entry;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {"", false},
        {"[1,2]", false},
        {R"({"clip":"x"})", false},
        {R"({"clipId":3})", true},
        {"{\"clipId\":\"a\"}\n  ", true},
        {R"({"clipId":"a"} x)", false},
    };
    for (const auto& c : cases) {
        Home h;
        if (c.text) write_text(h.color() / "journal.json", *c.text);
        EXPECT_EQ(read_color_journal().has_value(), c.entry) << c.text.value_or("<none>");
        if (c.text) {
            EXPECT_EQ(read_text(h.color() / "journal.json"), *c.text);
        }
    }
}

TEST(ColorJournal, WritesCompactlyAndDeletes) {
    Home h;
    Json entry = Json::parse(R"({"clipId":"a","params":{"z":1,"a":[1.5,"x"]},"time":5})");
    write_color_journal(entry);
    EXPECT_EQ(read_text(h.color() / "journal.json"),
              R"({"clipId":"a","params":{"z":1,"a":[1.5,"x"]},"time":5})");
    EXPECT_FALSE(fs::exists(h.color() / "journal.json.tmp"));
    write_color_journal(std::nullopt);
    EXPECT_FALSE(fs::exists(h.color() / "journal.json"));
}

TEST(CleanList, MovesRepeatsToTheEndAndKeepsThreeHundred) {
    Home h;
    write_text(h.color() / "clean.json", R"({"not":"a list"})");
    EXPECT_TRUE(read_clean_list().empty());
    record_clean_node("a", "1");
    EXPECT_EQ(read_text(h.color() / "clean.json"), R"([{"clip":"a","node":"1"}])");
    record_clean_node("b", "2");
    record_clean_node("a", "1");
    EXPECT_EQ(read_text(h.color() / "clean.json"),
              R"([{"clip":"b","node":"2"},{"clip":"a","node":"1"}])");
    for (int i = 0; i < 299; ++i) record_clean_node("c" + std::to_string(i), "1");
    auto list = read_clean_list();
    ASSERT_EQ(list.size(), 300u);
    EXPECT_EQ(list.front()["clip"], "a");  // "b" was the oldest
    EXPECT_EQ(list.back()["clip"], "c298");
}

}  // namespace
}  // namespace cv::color
