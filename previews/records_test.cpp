// The preview fields of the item record and its two sheets: how they read
// from the index and answers, and that what is written reads back.
#include <gtest/gtest.h>

#include "footage/item.h"

namespace cv::footage {
namespace {

Result<FootItem> read(std::string_view text) {
    auto j = json::parse(text);
    if (!j) return std::unexpected(j.error());
    return json::decode<FootItem>(*j);
}

TEST(PreviewRecords, ReadStrictlyByJsonType) {
    struct Case {
        std::string text;
        bool reads;
    };
    const std::vector<Case> cases = {
        {R"({"id":"a","path":"/p"})", true},
        {R"({"id":"a","scrub":null,"loop":null})", true},
        {R"({"id":"a","scrub":{},"loop":[]})", true},
        {R"({"id":"a","x":{"deep":[1,{"y":null}]},"w":5})", true},
        {R"({"id":"a","w":1,"w":2})", false},
        {R"({"id":"a","w":1920.0})", false},
        {R"({"id":"a","w":-1})", false},
        {R"({"id":"a","w":4294967296})", false},
        {R"({"id":"a","fps":25})", true},
        {R"({"id":"a","size":"10"})", false},
        {R"({"id":"a","ready":1})", false},
        {R"({"id":"a","scrub":{"n":2.5}})", false},
        {R"({"id":"a","loop":{"sheet":null}})", false},
        {R"(["a","/p","n"])", true},
        {"[" + std::string(32 * 4, ' ') + "]", true},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.text).has_value(), c.reads) << c.text;

    std::string too_long = "[\"a\"";
    for (int i = 1; i < 33; ++i) too_long += ",null";
    too_long += "]";
    EXPECT_FALSE(read(too_long)) << "33 values";

    auto item = read(R"({"id":"a","path":"/p","fps":25,"scrub":{}})").value();
    EXPECT_EQ(item.fps, 25.0);
    EXPECT_EQ(item.w, 0u);
    ASSERT_TRUE(item.scrub);
    EXPECT_EQ(*item.scrub, Scrub{});
    EXPECT_FALSE(item.loop);
    auto short_array = read(R"(["a","/p","n"])").value();
    EXPECT_EQ(short_array.name, "n");
    EXPECT_EQ(short_array.at, 0u);
}

TEST(PreviewRecords, WrittenItemsShowEveryKeyAndReadBack) {
    FootItem item;
    item.id = "0123456789abcdef";
    Json empty = footage_item_to_json(item);
    ASSERT_EQ(empty.size(), 32u);
    EXPECT_TRUE(empty["scrub"].is_null());
    EXPECT_TRUE(empty["loop"].is_null());
    EXPECT_EQ(empty["view"], "");
    item.scrub = Scrub{"/c/scrub/x_s.jpg", 100, 10, 240, 135, 50.0};
    item.loop = Loop{"/c/loop/x_l.jpg", 24, 6, 200, 112, 8.0};
    item.fps = 29.97;
    item.w = 4294967295u;
    Json full = footage_item_to_json(item);
    std::vector<std::string> keys;
    for (auto it = full["scrub"].begin(); it != full["scrub"].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"sheet", "n", "cols", "fw", "fh", "dur"}));
    keys.clear();
    for (auto it = full["loop"].begin(); it != full["loop"].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"sheet", "n", "cols", "fw", "fh", "fps"}));
    auto back = read(json::dump(full));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, item);
}

}  // namespace
}  // namespace cv::footage
