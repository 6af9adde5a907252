// The community rows as the dispatcher calls them: names, kinds, argument
// errors, and replies through the fake service.
#include <gtest/gtest.h>

#include <map>

#include "commands/row_test_support.h"
#include "people/test_support.h"

namespace cv::cmd {
namespace {

TEST(PeopleRows, AreRegisteredWithTheirKinds) {
    const std::map<std::string, Kind> expected = {
        {"people_live", Kind::sync},         {"people_api", Kind::async},
        {"people_avatar", Kind::async},      {"people_avatar_set", Kind::async},
        {"people_track_cache", Kind::async}, {"people_track_upload", Kind::async},
        {"host_files", Kind::async},
    };
    expect_row_kinds(expected);
}

TEST(PeopleRows, DecodeTheirArguments) {
    const Decoding cases[] = {
        {"people_live", R"({"on":false})", ""},
        {"people_live", R"({})", ""},
        {"people_live", R"({"on":null})", ""},
        {"people_live", R"({"on":"yes"})", "invalid args `on` for command `people_live`"},
        {"people_api", R"({"body":[1]})", ""},
        {"people_api", R"({})", "missing required key body"},
        {"people_avatar", R"({"url":5})", "invalid args `url`"},
        {"people_avatar_set", R"({})", "missing required key data"},
        {"people_track_cache", R"({"url":null})", "invalid args `url`"},
        {"people_track_upload", R"({"path":"/x"})", "missing required key title"},
        {"host_files", R"({"names":["w1"],"ext":"webm"})", ""},
        {"host_files", R"({"names":"w1","ext":"webm"})", "invalid args `names`"},
        {"host_files", R"({"names":[1],"ext":"webm"})", "invalid args `names`"},
        {"host_files", R"({"names":[]})", "missing required key ext"},
    };
    expect_decoding(cases);
}

using PeopleReplies = people::PeopleTest;

TEST_F(PeopleReplies, ComeBackAsTheOperationsAnswer) {
    auto live = call_json("people_live", R"({"on":false})");
    ASSERT_TRUE(live);
    EXPECT_EQ(json::dump(*live), R"({"debug":false,"live":true})");

    auto bad = call_json("people_api", R"({"body":{"a":"POLL"}})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "bad");

    auto poll = call_json("people_api", R"({"body":{"a":"poll","bg":0,"since":""}})");
    ASSERT_TRUE(poll) << poll.error();
    EXPECT_EQ((*poll)["now"], "t1");
    EXPECT_TRUE((*poll)["people"].is_array());

    auto avatar = call_json("people_avatar", R"({"url":"https://elsewhere.example/a.png"})");
    ASSERT_FALSE(avatar);
    EXPECT_EQ(avatar.error(), "bad");

    auto track = call_json("people_track_upload", R"({"path":"/no/such.wav","title":"x"})");
    ASSERT_FALSE(track);
    EXPECT_EQ(track.error(), "read");

    auto clips = call_json("host_files", R"({"names":["w1"],"ext":"webm"})");
    ASSERT_TRUE(clips) << clips.error();
    EXPECT_TRUE((*clips)["have"].contains("w1"));
}

}  // namespace
}  // namespace cv::cmd
