// The footage preview rows: names, kinds, argument errors and replies
// through the program's whole table.
#include <gtest/gtest.h>

#include <future>

#include "commands/dispatcher.h"
#include "commands/groups.h"
#include "footage/test_support.h"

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

class PreviewCommands : public footage::testing::FootageTest {};

TEST_F(PreviewCommands, AreAsyncRows) {
    std::set<std::string> names;
    for (const auto& r : previews_commands()) {
        EXPECT_EQ(r.kind, Kind::async) << r.name;
        names.insert(r.name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"footage_set_cache_limit", "footage_cache_clear"}));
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
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.cmd, c.args), c.answer) << c.cmd << " " << c.args;
    auto limit = footage::with_footage([](footage::FootageStore& s) { return s.conf.cache_limit; });
    EXPECT_EQ(limit, 1610612736u);
}

}  // namespace
}  // namespace cv::cmd
