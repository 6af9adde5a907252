// The community rows as the dispatcher calls them: names, kinds, argument
// errors, and replies through the fake service.
#include <gtest/gtest.h>

#include <map>

#include "commands/command_table.h"
#include "people/test_support.h"

namespace cv::cmd {
namespace {

const Row* find_row(std::string_view name) {
    for (const auto& row : all_command_rows())
        if (row.name == name) return &row;
    return nullptr;
}

Reply run(std::string_view name, const std::string& args) {
    return find_row(name)->run(Call{std::string(name), "main", *json::parse(args)});
}

TEST(PeopleRows, AreRegisteredWithTheirKinds) {
    const std::map<std::string, Kind> expected = {
        {"people_live", Kind::sync},         {"people_api", Kind::async},
        {"people_avatar", Kind::async},      {"people_avatar_set", Kind::async},
        {"people_track_cache", Kind::async}, {"people_track_upload", Kind::async},
        {"host_files", Kind::async},
    };
    for (const auto& [name, kind] : expected) {
        const Row* row = find_row(name);
        ASSERT_TRUE(row) << name;
        EXPECT_EQ(row->kind, kind) << name;
    }
}

TEST(PeopleRows, DecodeTheirArguments) {
    struct Case {
        std::string cmd;
        std::string args;
        std::string error_part;  // empty: decodes
    } cases[] = {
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
    for (const auto& c : cases) {
        const Row* row = find_row(c.cmd);
        ASSERT_TRUE(row && row->decode) << c.cmd;
        auto r = row->decode(Call{c.cmd, "main", *json::parse(c.args)});
        if (c.error_part.empty()) {
            EXPECT_TRUE(r) << c.cmd << " " << c.args << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.cmd << " " << c.args;
            EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
        }
    }
}

using PeopleReplies = people::PeopleTest;

TEST_F(PeopleReplies, ComeBackAsTheOperationsAnswer) {
    auto live = run("people_live", R"({"on":false})");
    ASSERT_TRUE(live);
    EXPECT_EQ(json::dump(*live), R"({"debug":false,"live":true})");

    auto bad = run("people_api", R"({"body":{"a":"POLL"}})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "bad");

    auto poll = run("people_api", R"({"body":{"a":"poll","bg":0,"since":""}})");
    ASSERT_TRUE(poll) << poll.error();
    EXPECT_EQ((*poll)["now"], "t1");
    EXPECT_TRUE((*poll)["people"].is_array());

    auto avatar = run("people_avatar", R"({"url":"https://elsewhere.example/a.png"})");
    ASSERT_FALSE(avatar);
    EXPECT_EQ(avatar.error(), "bad");

    auto track = run("people_track_upload", R"({"path":"/no/such.wav","title":"x"})");
    ASSERT_FALSE(track);
    EXPECT_EQ(track.error(), "read");

    auto clips = run("host_files", R"({"names":["w1"],"ext":"webm"})");
    ASSERT_TRUE(clips) << clips.error();
    EXPECT_TRUE((*clips)["have"].contains("w1"));
}

}  // namespace
}  // namespace cv::cmd
