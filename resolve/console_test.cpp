#include "resolve/console.h"

#include <gtest/gtest.h>

#include "resolve/effects_apply.h"
#include "resolve/effects_test_support.h"

namespace cv::resolve {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

struct FixedClock {
    FixedClock() {
        set_request_clock([] { return std::optional<uint64_t>(1700000000555); });
    }
    ~FixedClock() { set_request_clock({}); }
};

TEST(Console, ParameterValueText) {
    struct Case {
        Json value;
        const char* text;
    };
    const Case cases[] = {
        {0.5, "0.5"},
        {7, "7"},
        {"12,-3.5", "12,-3.5"},
        {" 1e3 , 2", " 1e3 , 2"},
        {"line\r\nnext", "s:line\\nnext"},
        {"1,2,3", "s:1,2,3"},
        {"a,", "s:a,"},
        {true, "true"},
        {nullptr, "null"},
        {Json::array({1, 2}), "[1,2]"},
    };
    for (const auto& c : cases) EXPECT_EQ(param_value_text(c.value), c.text) << c.value.dump();
}

TEST(Console, ChannelFilesAreWrittenWhole) {
    TempDir dir;
    fs::path bridge = dir / "b";
    FixedClock clock;
    ASSERT_TRUE(
        davinci_set_params(bridge, "Blur1", {{"Size", 0.5}, {"Text", "a\nb"}}, std::nullopt));
    EXPECT_EQ(read_text(bridge / "param.txt"),
              "SEQ=1700000000555\nNODE=Blur1\nSET=Size|0.5\nSET=Text|s:a\\nb\n");
    ASSERT_TRUE(davinci_set_params(bridge, "N", {}, 3));
    EXPECT_EQ(read_text(bridge / "param.txt"), "SEQ=1700000000555\nNODE=N\nTRACK=3\n");

    ASSERT_TRUE(davinci_reorder_effects(bridge, {"A", "B"}, 2));
    EXPECT_EQ(read_text(bridge / "reorder.txt"), "SEQ=1700000000555\nTRACK=2\nNODE=A\nNODE=B\n");
    ASSERT_TRUE(davinci_delete_effect(bridge, "A", true, 1));
    EXPECT_EQ(read_text(bridge / "delete.txt"), "SEQ=1700000000555\nNODE=A\nMODE=clip\nTRACK=1\n");
    ASSERT_TRUE(davinci_write_controls_map(bridge, "glow|a,b\n"));
    EXPECT_EQ(read_text(bridge / "controls_map.txt"), "glow|a,b\n");
    for (auto name : {"param.txt.tmp", "reorder.txt.tmp", "delete.txt.tmp"})
        EXPECT_FALSE(fs::exists(bridge / name)) << name;

    Result<fs::path> none = fail("нет папки DaVinci Resolve");
    EXPECT_EQ(davinci_set_params(none, "N", {}, {}).error(), "нет папки DaVinci Resolve");
    EXPECT_EQ(davinci_list_request(none).error(), "нет папки DaVinci Resolve");
    EXPECT_EQ(davinci_list_result(none, "1"), std::nullopt);
}

// A 60 MiB controls map once went whole into Resolve's scripts folder, and
// a node name with a line break added keys of its own to delete.txt: a
// channel file past the bridge's bound, or a name of more than one line, is
// refused and nothing is written.
TEST(Console, ChannelTextsHaveBoundsAndNamesAreOneLine) {
    TempDir dir;
    fs::path bridge = dir / "b";
    FixedClock clock;
    const std::string longest(kMaxChannelBytes, 'm');
    ASSERT_TRUE(davinci_write_controls_map(bridge, longest));
    EXPECT_EQ(davinci_write_controls_map(bridge, longest + "m").error(),
              "слишком длинный текст для DaVinci: " + std::to_string(kMaxChannelBytes + 1) +
                  " байт, можно до " + std::to_string(kMaxChannelBytes));
    EXPECT_EQ(fs::file_size(bridge / "controls_map.txt"), kMaxChannelBytes);
    const std::vector<ParamSet> many(kMaxChannelBytes / 8, ParamSet{"Size", 0.5});
    EXPECT_FALSE(davinci_set_params(bridge, "Blur1", many, std::nullopt));
    EXPECT_FALSE(fs::exists(bridge / "param.txt"));

    struct Case {
        const char* what;
        Status status;
    };
    const Case cases[] = {
        {"delete", davinci_delete_effect(bridge, "A\nMODE=clip", false, std::nullopt)},
        {"delete CR", davinci_delete_effect(bridge, "A\r", false, std::nullopt)},
        {"params node", davinci_set_params(bridge, "A\nX", {}, std::nullopt)},
        {"params id", davinci_set_params(bridge, "A", {{"Size\nSET=Other", 1}}, std::nullopt)},
        {"reorder", davinci_reorder_effects(bridge, {"A", "B\nNODE=C"}, std::nullopt)},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.status) << c.what;
        EXPECT_TRUE(c.status.error().starts_with("имя узла с переводом строки: ")) << c.what;
    }
    for (auto name : {"delete.txt", "param.txt", "reorder.txt"})
        EXPECT_FALSE(fs::exists(bridge / name)) << name;
}

TEST(Console, ListRoundTrip) {
    TempDir dir;
    fs::path bridge = dir / "b";
    FixedClock clock;
    write_text(bridge / "clip_effects.json", "{\"seq\":\"1\",\"effects\":[]}");
    auto seq = davinci_list_request(bridge);
    ASSERT_TRUE(seq.has_value());
    EXPECT_EQ(*seq, "1700000000555");
    EXPECT_FALSE(
        fs::exists(bridge / "clip_effects.json"));  // an old answer never passes for this one
    EXPECT_EQ(read_text(bridge / "list_req.txt"), "SEQ=1700000000555\n");
    EXPECT_EQ(davinci_list_result(bridge, *seq), std::nullopt);

    std::string answer = "{\"seq\":\"1700000000555\",\"effects\":[]}";
    write_text(bridge / "clip_effects.json", answer);
    EXPECT_EQ(davinci_list_result(bridge, *seq), answer);
    EXPECT_EQ(davinci_list_result(bridge, "170000000055"),
              std::nullopt);  // a prefix is not the seq
}

TEST(Console, DeletingTheLastAppliedNodeForgetsIt) {
    TempDir dir;
    fs::path bridge = dir / "b";
    write_text(bridge / "last_applied.txt", " Glow1\n");
    ASSERT_TRUE(davinci_delete_effect(bridge, "Other", false, std::nullopt));
    EXPECT_TRUE(fs::exists(bridge / "last_applied.txt"));
    ASSERT_TRUE(davinci_delete_effect(bridge, "Glow1 ", false, std::nullopt));
    EXPECT_FALSE(fs::exists(bridge / "last_applied.txt"));
    EXPECT_EQ(davinci_last_applied(bridge), std::nullopt);
}

}  // namespace
}  // namespace cv::resolve
