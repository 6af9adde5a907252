// The inbox and stock rows: names, kinds, argument errors and replies
// through the program's whole table.
#include <gtest/gtest.h>

#include "commands/groups.h"
#include "commands/row_test_support.h"
#include "core/test_fifo_fixtures.h"
#include "inbox/project.h"
#include "inbox/refresh.h"
#include "inbox/test_support.h"

namespace cv::cmd {
namespace {

namespace fs = std::filesystem;

class InboxCommands : public inbox::testing::InboxTest {};

TEST_F(InboxCommands, AreRowsOfTheirKinds) {
    std::map<std::string, Kind> rows;
    for (const auto& r : inbox_commands()) rows[r.name] = r.kind;
    std::map<std::string, Kind> want;
    for (const char* n : {"footage_inbox_state", "footage_inbox_source", "footage_inbox_clip",
                          "footage_inbox_add_dir", "footage_inbox_rm_dir", "footage_inbox_order",
                          "footage_inbox_hide", "footage_inbox_unhide", "footage_inbox_drop",
                          "footage_inbox_copy", "snip_capture", "footage_stock_search",
                          "footage_stock_prep", "footage_stock_dl", "footage_set_stock_route"})
        want[n] = Kind::async;
    want["clip_image"] = Kind::async;
    EXPECT_EQ(rows, want);
}

TEST_F(InboxCommands, DecodeTheirArgumentsAndAnswer) {
    auto f = clip(downloads() / "a.mp4");
    struct Case {
        std::string cmd;
        std::string args;
        std::string answer;  // a prefix of the answer
    };
    const std::vector<Case> cases = {
        {"footage_inbox_state", R"({"pass":"yes"})",
         "error invalid args `pass` for command `footage_inbox_state`: invalid type: string"},
        {"footage_inbox_state", R"({"pass":true})", "value null"},
        {"footage_inbox_state", "{}", R"(value {"project":"","guess":"","asked":false)"},
        {"footage_inbox_state", R"({"pass":null})", R"(value {"project":"")"},
        {"footage_inbox_source", R"({"kind":"msg","on":true})", "error bad_args"},
        {"footage_inbox_source", R"({"kind":"dl"})",
         "error invalid args `on` for command `footage_inbox_source`: command "
         "footage_inbox_source missing required key on"},
        {"footage_inbox_source", R"({"kind":"dl","on":false})", "value null"},
        {"footage_inbox_clip", R"({"on":false})", "value null"},
        {"footage_inbox_add_dir", R"({"path":"/no/such"})", "error Папка не найдена"},
        {"footage_inbox_rm_dir", R"({"path":"/no/such"})", "value null"},
        {"footage_inbox_order", R"({"project":" ","path":""})", "error Нет проекта DaVinci"},
        {"footage_inbox_hide", R"({"ids":["x"]})", "value null"},
        {"footage_inbox_unhide", R"({"ids":[1]})", "error invalid args `ids`"},
        {"footage_inbox_drop", R"({"paths":[)" + json::dump(Json(f.string())) + "]}", "value 1"},
        {"footage_inbox_copy", R"({"id":"0000000000000000"})", "error Файл не найден"},
        {"footage_stock_search", R"({"q":"x","page":-1,"order":""})", "error invalid args `page`"},
        {"footage_stock_prep", R"({"id":"a b","url":"https://cdn.pixabay.com/a.mp4"})",
         "error bad_url"},
        {"footage_stock_dl",
         R"({"id":"px1","url":"http://cdn.pixabay.com/a.mp4","name":"n","size":0})",
         "error bad_url"},
        {"footage_stock_dl", R"({"id":"px1","url":"https://cdn.pixabay.com/a.mp4","name":"n"})",
         "error invalid args `size`"},
        {"footage_set_stock_route", R"({"route":"Direct"})", "value {\"sources\""},
    };
    for (const auto& c : cases) {
        std::string got = dispatched(c.cmd, c.args);
        EXPECT_EQ(got.substr(0, c.answer.size()), c.answer) << c.cmd << " " << c.args;
    }
    EXPECT_EQ(inbox_conf().off, std::vector<std::string>{"dl"});
    EXPECT_TRUE(inbox_conf().clip_off);
    cv::testing::ScopedEnv no_display{{"DISPLAY", std::nullopt},
                                      {"CV_FAKE_CLIPBOARD", std::nullopt}};
    EXPECT_EQ(dispatched("clip_image", "{}"), "value null");
}

// Hostile files in the inbox rows: an item whose file became a named pipe,
// a socket or a device, and drops and folders of such files. Each call
// answers at once (the bound only turns a hang into a failure).
TEST_F(InboxCommands, PipesSocketsAndDevicesAnswerAtOnce) {
    const fs::path special = dir("Special");
    const fs::path pipe = special / "pipe.mp4", socket = special / "socket.mp4",
                   device = special / "device.mp4", dead = special / "dead.mp4";
    ASSERT_TRUE(cv::testing::make_fifo(pipe));
    ASSERT_TRUE(cv::testing::make_socket_file(socket));
    fs::create_symlink("/dev/zero", device);
    fs::create_symlink(special / "nothing.mp4", dead);

    // Listed as clips, then their files became a pipe and a device link.
    set_timeline(Json{{"project", "P"}});
    inbox::reset_timeline_cache_for_tests();
    ASSERT_TRUE(dispatched("footage_inbox_order", R"({"project":"P","path":)" +
                                                      json::dump(Json(dir("Film").string())) + "}")
                    .starts_with("value"));
    const fs::path piped_file = clip(downloads() / "piped.mp4");
    const fs::path linked_file = clip(downloads() / "linked.mp4");
    inbox::refresh_inbox();
    const std::string piped = inbox_items().at(piped_file.string()).id;
    const std::string linked = inbox_items().at(linked_file.string()).id;
    fs::remove(piped_file);
    fs::remove(linked_file);
    ASSERT_TRUE(cv::testing::make_fifo(piped_file));
    fs::create_symlink("/dev/zero", linked_file);

    struct Case {
        std::string cmd;
        std::string args;
        std::string answer;  // a prefix of the answer
    };
    auto paths = [](const fs::path& p) {
        return R"({"paths":[)" + json::dump(Json(p.string())) + "]}";
    };
    auto path = [](const fs::path& p) {
        return R"({"path":)" + json::dump(Json(p.string())) + "}";
    };
    const std::vector<Case> cases = {
        {"footage_inbox_copy", R"({"id":")" + piped + R"("})",
         "error not a regular file: a named pipe"},
        {"footage_inbox_copy", R"({"id":")" + linked + R"("})",
         "error not a regular file: a device"},
        {"footage_inbox_drop", paths(pipe), "value 0"},
        {"footage_inbox_drop", paths(socket), "value 0"},
        {"footage_inbox_drop", paths(device), "value 0"},
        {"footage_inbox_drop", paths(dead), "value 0"},
        {"footage_inbox_add_dir", path(pipe), "error Папка не найдена"},
        {"footage_inbox_rm_dir", path(pipe), "value null"},
    };
    const std::vector<fs::path> fifos = {pipe, piped_file};
    for (const auto& c : cases) {
        auto got = cv::testing::answer_within<std::string>(
            std::chrono::seconds(30), [c] { return dispatched(c.cmd, c.args); }, fifos);
        ASSERT_TRUE(got) << c.cmd << " " << c.args << " never answered";
        EXPECT_EQ(got->substr(0, c.answer.size()), c.answer) << c.cmd << " " << c.args;
    }
    EXPECT_FALSE(fs::exists(dir("Film") / "Вставки" / "piped.mp4")) << "no copy left behind";
}

}  // namespace
}  // namespace cv::cmd
