// The footage rows: names, kinds, argument errors and replies through the
// program's whole table.
#include <gtest/gtest.h>

#include "commands/groups.h"
#include "commands/row_test_support.h"
#include "footage/find.h"
#include "footage/test_support.h"

namespace cv::cmd {
namespace {

namespace fs = std::filesystem;

class FootageCommands : public footage::testing::FootageTest {};

TEST_F(FootageCommands, AreAsyncRows) {
    std::set<std::string> names;
    for (const auto& r : footage_commands())
        if (r.kind == Kind::async) names.insert(r.name);
    EXPECT_EQ(names,
              (std::set<std::string>{
                  "footage_items", "footage_state", "footage_rescan", "footage_add_source",
                  "footage_remove_source", "footage_set_exclude", "footage_get_exclude",
                  "footage_data_set", "footage_data_get", "footage_find", "footage_find_stop"}));
}

TEST_F(FootageCommands, DecodeTheirArgumentsAndAnswer) {
    fs::path src = dir("F");
    const std::string s = json::dump(Json(src.string()));
    struct Case {
        std::string cmd;
        std::string args;
        std::string answer;  // a prefix of the answer
    };
    const std::vector<Case> cases = {
        {"footage_items", "{}", "value []"},
        {"footage_data_get", "{}", "value {}"},
        {"footage_data_set", "{}",
         "error invalid args `data` for command `footage_data_set`: command footage_data_set "
         "missing required key data"},
        {"footage_data_set", R"({"data":null})", "value null"},
        {"footage_data_set", R"({"data":[1]})", "value null"},
        {"footage_data_get", "{}", "value [1]"},
        {"footage_add_source", R"({"exclude":[]})",
         "error invalid args `path` for command `footage_add_source`: command "
         "footage_add_source missing required key path"},
        {"footage_add_source", R"({"path":"/no/such/folder"})", "error Папка не найдена"},
        {"footage_add_source", R"({"path":)" + s + R"(,"exclude":"x"})",
         "error invalid args `exclude` for command `footage_add_source`: invalid type: string "
         "\"x\", expected a sequence"},
        {"footage_add_source", R"({"path":)" + s + R"(,"exclude":null})",
         "value {\"sources\":[{\"path\":" + s},
        {"footage_set_exclude", R"({"path":)" + s + R"(,"exclude":null})",
         "error invalid args `exclude` for command `footage_set_exclude`"},
        {"footage_set_exclude", R"({"path":"/elsewhere","exclude":[]})",
         "error Папка не подключена"},
        {"footage_get_exclude", R"({"path":)" + s + "}", "value []"},
        {"footage_rescan", "{}", "value null"},
        {"footage_find_stop", "{}", "value null"},
        {"footage_remove_source", R"({"path":)" + s + "}", "value {\"sources\":[],\"total\":0"},
        {"footage_state", "{}",
         "value {\"sources\":[],\"total\":0,\"scanning\":false,\"prep\":{\"done\":0,\"total\":0,"
         "\"current\":\"\"},\"all\":false,\"cache_bytes\":0,\"cache_limit\":5368709120,"
         "\"cache_dir\":"},
    };
    for (const auto& c : cases) {
        std::string got = dispatched(c.cmd, c.args);
        EXPECT_TRUE(got.starts_with(c.answer)) << c.cmd << " " << c.args << "\n  got " << got;
        footage::wait_footage_scans_idle();
    }
    EXPECT_TRUE(dispatched("footage_state", "{}")
                    .ends_with("\"available\":false,\"full\":false,\"stock_route\":\"auto\","
                               "\"stock_direct\":null,\"notice\":\"\"}"));
}

TEST_F(FootageCommands, FindAnswersItsRows) {
    fs::path root = dir("Videos");
    for (int i = 0; i < 8; ++i)
        footage::testing::write_bytes(root / "Smoke Pack" / (std::to_string(i) + ".mov"), "x");
    footage::set_find_places_for_tests(footage::FindPlaces{{{root.string(), 7, false}}, {}, {}});
    std::string got = dispatched("footage_find", "{}");
    footage::set_find_places_for_tests(std::nullopt);
    EXPECT_TRUE(
        got.starts_with("value [{\"path\":" + json::dump(Json((root / "Smoke Pack").string())) +
                        ",\"name\":\"Smoke Pack\""))
        << got;
    EXPECT_NE(got.find("\"hint\":\"Дым\",\"likely\":true,\"added\":false"), std::string::npos)
        << got;
}

}  // namespace
}  // namespace cv::cmd
