// The footage preview rows: names, kinds, argument errors and replies
// through the program's whole table.
#include <gtest/gtest.h>

#include "commands/groups.h"
#include "commands/row_test_support.h"
#include "footage/test_support.h"

namespace cv::cmd {
namespace {

class PreviewCommands : public footage::testing::FootageTest {};

TEST_F(PreviewCommands, AreAsyncRows) {
    std::set<std::string> names;
    for (const auto& r : previews_commands()) {
        EXPECT_EQ(r.kind, Kind::async) << r.name;
        names.insert(r.name);
    }
    EXPECT_EQ(names,
              (std::set<std::string>{"footage_prepare", "footage_loop", "footage_prepare_all",
                                     "footage_available", "footage_view", "footage_scrub",
                                     "footage_set_cache_limit", "footage_cache_clear",
                                     "footage_peek", "footage_thumbs", "footage_thumbs_cancel"}));
}

TEST_F(PreviewCommands, DecodeTheirArgumentsAndAnswer) {
    struct Case {
        std::string cmd;
        std::string args;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"footage_set_cache_limit", "{}",
         "error invalid args `gb` for command `footage_set_cache_limit`: command "
         "footage_set_cache_limit missing required key gb"},
        {"footage_set_cache_limit", R"({"gb":"5"})",
         "error invalid args `gb` for command `footage_set_cache_limit`: invalid type: string "
         "\"5\", expected f64"},
        {"footage_set_cache_limit", R"({"gb":1.5})", "value null"},
        {"footage_cache_clear", "{}", "value 0"},
        {"footage_prepare", R"({"ids":["a"]})",
         "error invalid args `front` for command `footage_prepare`: command footage_prepare "
         "missing required key front"},
        {"footage_prepare", R"({"ids":["a","b","a"],"front":true})", "value null"},
        {"footage_loop", R"({"ids":null})",
         "error invalid args `ids` for command `footage_loop`: invalid type: null, expected a "
         "sequence"},
        {"footage_loop", R"({"ids":["c"]})", "value null"},
        {"footage_prepare_all", R"({"on":1})",
         "error invalid args `on` for command `footage_prepare_all`: invalid type: integer `1`, "
         "expected a boolean"},
        {"footage_prepare_all", R"({"on":false})", "value null"},
        {"footage_view", R"({"id":"nope"})", "error no_item"},
        {"footage_scrub", "{}",
         "error invalid args `id` for command `footage_scrub`: command footage_scrub missing "
         "required key id"},
        {"footage_scrub", R"({"id":"nope"})", "error no_item"},
        {"footage_peek", R"({"path":"/no/such/folder"})", "error Папка не найдена"},
        {"footage_thumbs", R"({"paths":"a"})",
         "error invalid args `paths` for command `footage_thumbs`: invalid type: string \"a\", "
         "expected a sequence"},
        {"footage_thumbs", R"({"paths":["/no/such.mov"]})", "value null"},
        {"footage_thumbs_cancel", "{}", "value null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dispatched(c.cmd, c.args), c.answer) << c.cmd << " " << c.args;
    auto limit = footage::with_footage([](footage::FootageStore& s) { return s.conf.cache_limit; });
    EXPECT_EQ(limit, 1610612736u);
    auto queues = footage::with_footage(
        [](footage::FootageStore& s) { return std::pair(s.front_queue, s.loop_queue); });
    EXPECT_EQ(queues.first, (std::deque<std::string>{"a", "b"}));
    EXPECT_EQ(queues.second, (std::deque<std::string>{"c"}));
}

}  // namespace
}  // namespace cv::cmd
