// The cut-out rows: names, kinds, argument errors and replies through the
// program's whole table.
#include <gtest/gtest.h>

#include <future>
#include <map>

#include "commands/dispatcher.h"
#include "commands/groups.h"
#include "cutout/save.h"
#include "cutout/test_support.h"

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

TEST(CutoutCommands, RowsAndKinds) {
    std::map<std::string, Kind> kinds;
    for (const auto& r : cutout_commands()) kinds[r.name] = r.kind;
    const std::map<std::string, Kind> want = {
        {"cutout_state", Kind::sync},        {"cutout_model_get", Kind::async},
        {"cutout_model_delete", Kind::sync}, {"cutout_run", Kind::async},
        {"cutout_upscale", Kind::async},     {"cutout_save", Kind::sync},
        {"cutout_paste", Kind::sync},        {"cutout_frame_save", Kind::sync},
        {"cutout_edit_save", Kind::sync},    {"cutout_reveal", Kind::sync},
        {"cutout_dir_set", Kind::sync},
    };
    EXPECT_EQ(kinds, want);
}

using CutoutRows = cutout::test::CutoutFixture;

TEST_F(CutoutRows, ArgumentsAreDecodedAndRepliesPassedOn) {
    struct Case {
        const char* name;
        const char* args;
        std::string answer;
    } cases[] = {
        {"cutout_run", "{}",
         "error invalid args `path` for command `cutout_run`: command cutout_run missing required "
         "key path"},
        {"cutout_run", R"({"path":"/nowhere/x.tif"})", "error read"},
        {"cutout_upscale", R"({"data":"@@"})", "error read"},
        {"cutout_save", R"({"data":"AAAA"})",
         "error invalid args `name` for command `cutout_save`: command cutout_save missing "
         "required key name"},
        {"cutout_save", R"({"data":"AAAA","name":"x"})", "error bad"},
        {"cutout_frame_save", R"({"data":"AAAA","name":"x"})", "error bad"},
        {"cutout_edit_save", R"({"id":"x","data":"AAAA"})", "error bad"},
        {"cutout_paste", "{}", "error empty"},
        {"cutout_reveal", R"({"path":"/nowhere"})", "value false"},
        {"cutout_model_delete", "{}", ""},
        {"cutout_dir_set", R"({"path":null})", ""},
        {"cutout_dir_set", "{}", ""},
    };
    for (const auto& c : cases) {
        std::string got = call(c.name, c.args);
        if (c.answer.empty()) {
            EXPECT_TRUE(got.starts_with("value {\"engine\":false,\"model\":false"))
                << c.name << got;
        } else {
            EXPECT_EQ(got, c.answer) << c.name << " " << c.args;
        }
    }
}

TEST_F(CutoutRows, PasteFromTheClipboard) {
    cutout::set_clipboard_png_reader(
        [] { return std::optional<std::string>(std::string("\x89PNG\r\n\x1a\n", 8)); });
    std::string got = call("cutout_paste", "{}");
    ASSERT_TRUE(got.starts_with("value \"")) << got;
    std::string path = got.substr(7, got.size() - 8);
    EXPECT_EQ(cutout::test::read_text(path), std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
}  // namespace cv::cmd
