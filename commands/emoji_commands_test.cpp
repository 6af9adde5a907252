// The emoji and animation rows as the dispatcher calls them: names, kinds,
// argument errors and the replies that need no network.
#include <gtest/gtest.h>

#include <map>

#include "commands/row_test_support.h"
#include "core/test_fixtures.h"

namespace cv::cmd {
namespace {

TEST(EmojiRows, AreRegisteredWithTheirKinds) {
    const std::map<std::string, Kind> expected = {
        {"emoji_state", Kind::sync}, {"emoji_catalog", Kind::async}, {"emoji_pack", Kind::async},
        {"emoji_tgs", Kind::async},  {"emoji_file", Kind::async},    {"emoji_render", Kind::async},
        {"anim_state", Kind::sync},  {"anim_cached", Kind::sync},    {"anim_begin", Kind::async},
        {"anim_frame", Kind::async}, {"anim_finish", Kind::async},   {"anim_cancel", Kind::sync},
    };
    expect_row_kinds(expected);
}

TEST(EmojiRows, DecodeTheirArguments) {
    const Decoding cases[] = {
        {"emoji_pack", R"({"name":"CvDemo"})", ""},
        {"emoji_pack", R"({"name":"CvDemo","fresh":null})", ""},
        {"emoji_pack", R"({"fresh":true})", "missing required key name"},
        {"emoji_file", R"({"pack":"CvDemo","id":"abcdef"})", "missing required key kind"},
        {"emoji_render", R"({"pack":"P1","id":"abcdef","name":"n","size":512})", ""},
        {"emoji_render",
         R"({"pack":"P1","id":"abcdef","name":"n","size":512,"sec":null,"kind":null})", ""},
        {"emoji_render", R"({"pack":"P1","id":"abcdef","name":"n"})", "missing required key size"},
        {"emoji_render", R"({"pack":"P1","id":"abcdef","name":"n","size":-1})", "invalid args"},
        {"anim_begin", R"({"sig":"abcdefgh","name":"n","fps":30,"w":64,"h":-4})", "invalid args"},
        {"anim_frame", R"({"sig":"abcdefgh","i":0,"x":-20000,"y":5,"data":""})", ""},
        {"anim_frame", R"({"sig":"abcdefgh","i":0,"x":1.5,"y":5,"data":""})", "invalid args"},
        {"anim_finish", R"({"sig":"abcdefgh"})", "missing required key frames"},
        {"anim_cancel", R"({})", "missing required key sig"},
    };
    expect_decoding(cases);
}

TEST(EmojiRows, AnswerWithoutTheNetwork) {
    cv::testing::TempDir tmp;
    cv::testing::ScopedEnv env;
    env.set("LOCALAPPDATA", (tmp.path() / "local").string());
    auto state = call_json("emoji_state", "{}");
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->contains("engine"));
    auto bad = call_json("emoji_pack", R"({"name":"1bad"})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "bad_name");
    auto kind = call_json("emoji_render",
                          R"({"pack":"P1","id":"abcdef","name":"n","size":512,"kind":"gif"})");
    ASSERT_FALSE(kind);
    EXPECT_EQ(kind.error(), "bad_name");
    auto cancel = call_json("anim_cancel", R"({"sig":"x"})");
    ASSERT_TRUE(cancel);
    auto cached = call_json("anim_cached", R"({"sig":"abcdefgh","name":"n"})");
    ASSERT_TRUE(cached);
}

}  // namespace
}  // namespace cv::cmd
