// The music rows: names, kinds, argument errors and replies through the
// program's whole table.
#include <gtest/gtest.h>

#include <future>

#include "commands/dispatcher.h"
#include "commands/groups.h"
#include "core/test_fixtures.h"

namespace cv::cmd {
namespace {

std::string call(std::string name, std::string_view args) {
    std::promise<Result<Json>> answer;
    auto got = answer.get_future();
    dispatch_command(Call{std::move(name), "main", json::parse(args).value()},
                     [&](Result<Json> r) { answer.set_value(std::move(r)); });
    if (got.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "no answer";
    auto r = got.get();
    return r ? "value " + json::dump(*r) : "error " + r.error();
}

TEST(MusicCommands, SegmentDecodesItsArguments) {
    cv::testing::TempDir tmp;
    struct Case {
        std::string args, answer;
    } cases[] = {
        {R"({"path":"/x.mp3","mode":"loop"})",
         "error invalid args `sec` for command `music_segment`: command music_segment missing "
         "required key sec"},
        {R"({"path":"/x.mp3","mode":"loop","sec":"30"})",
         "error invalid args `sec` for command `music_segment`: invalid type: string \"30\", "
         "expected f64"},
        {R"({"path":"/x.mp3","mode":"loop","sec":30,"bpm":"fast"})",
         "error invalid args `bpm` for command `music_segment`: invalid type: string \"fast\", "
         "expected f64"},
    };
    for (const auto& c : cases) EXPECT_EQ(call("music_segment", c.args), c.answer) << c.args;
    // A file that does not decode answers the decoder's text.
    std::string missing = (tmp / "none.mp3").string();
    auto r = call("music_segment", R"({"path":")" + missing +
                                       R"(","mode":"best","sec":30,"bpm":null,"title":null})");
    EXPECT_TRUE(r.starts_with("error ")) << r;
    EXPECT_NE(r, "error ");
}

}  // namespace
}  // namespace cv::cmd
