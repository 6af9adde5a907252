// The cut-out rows: names, kinds, argument errors and replies through the
// program's whole table.
#include <gtest/gtest.h>

#include <map>

#include "commands/groups.h"
#include "commands/row_test_support.h"
#include "cutout/save.h"
#include "cutout/test_support.h"

namespace cv::cmd {
namespace {

TEST(CutoutCommands, RowsAndKinds) {
    std::map<std::string, Kind> kinds;
    for (const auto& r : cutout_commands()) kinds[r.name] = r.kind;
    const std::map<std::string, Kind> want = {
        {"cutout_state", Kind::sync},         {"cutout_model_get", Kind::async},
        {"cutout_model_delete", Kind::async}, {"cutout_run", Kind::async},
        {"cutout_upscale", Kind::async},      {"cutout_save", Kind::async},
        {"cutout_paste", Kind::async},        {"cutout_frame_save", Kind::async},
        {"cutout_edit_save", Kind::async},    {"cutout_reveal", Kind::async},
        {"cutout_dir_set", Kind::async},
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
        std::string got = dispatched(c.name, c.args);
        if (c.answer.empty()) {
            EXPECT_TRUE(got.starts_with("value {\"engine\":false,\"own\":false,\"model\":false"))
                << c.name << got;
        } else {
            EXPECT_EQ(got, c.answer) << c.name << " " << c.args;
        }
    }
}

TEST_F(CutoutRows, PasteFromTheClipboard) {
    cutout::set_clipboard_png_reader(
        [] { return std::optional<std::string>(std::string("\x89PNG\r\n\x1a\n", 8)); });
    std::string got = dispatched("cutout_paste", "{}");
    ASSERT_TRUE(got.starts_with("value \"")) << got;
    std::string path = got.substr(7, got.size() - 8);
    EXPECT_EQ(cutout::test::read_text(path), std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
}  // namespace cv::cmd
