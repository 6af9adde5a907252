#include "shell/dialog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.h"
#include "core/test_fixtures.h"

namespace {

using cv::shell::DialogArgs;

TEST(Dialog, ScriptedAnswersAreTakenOneLineAtATime) {
    cv::testing::TempDir tmp;
    auto script = tmp / "answers";
    ASSERT_TRUE(cv::write_file_atomic(script, "/music/one\n-\n\n/a\t/b\n"));
    cv::testing::ScopedEnv env{{"CV_DIALOG_ANSWERS", script.string()}};
    using Paths = std::vector<std::string>;
    EXPECT_EQ(cv::shell::scripted_dialog_answer(), Paths{"/music/one"});
    EXPECT_EQ(cv::shell::scripted_dialog_answer(), Paths{});  // "-"
    EXPECT_EQ(cv::shell::scripted_dialog_answer(), Paths{});  // empty line
    EXPECT_EQ(cv::shell::scripted_dialog_answer(), (Paths{"/a", "/b"}));
    EXPECT_EQ(cv::shell::scripted_dialog_answer(), Paths{});  // nothing left: cancel
}

TEST(Dialog, AQuestionMarkLineMeansNoNativeChooser) {
    cv::testing::TempDir tmp;
    auto script = tmp / "answers";
    ASSERT_TRUE(cv::write_file_atomic(script, "?\n/next\n"));
    cv::testing::ScopedEnv env{{"CV_DIALOG_ANSWERS", script.string()}};
    EXPECT_FALSE(cv::shell::scripted_dialog_answer());
    EXPECT_EQ(cv::shell::scripted_dialog_answer(), std::vector<std::string>{"/next"});
}

// What the page's own chooser accepts: the kind asked for, nothing else.
TEST(Dialog, TypedPathsAreCheckedForTheKindAsked) {
    cv::testing::TempDir tmp;
    namespace fs = std::filesystem;
    fs::create_directories(tmp / "home" / "Sounds");
    ASSERT_TRUE(cv::write_file_atomic(tmp / "home" / "a.PNG", "x"));
    ASSERT_TRUE(cv::write_file_atomic(tmp / "home" / "notes.txt", "x"));
    fs::create_symlink(tmp / "home" / "gone", tmp / "home" / "dead");
    fs::create_symlink(tmp / "home" / "Sounds", tmp / "home" / "to-sounds");
    cv::testing::ScopedEnv env{{"HOME", (tmp / "home").string()}};
    const std::string home = (tmp / "home").string();
    struct Case {
        std::string path;
        bool directory;
        std::vector<std::string> ext;
        std::string want;  // the path, or "!" and the error
    };
    const std::vector<Case> cases = {
        {"~/Sounds", true, {}, home + "/Sounds"},
        {"  Sounds/ ", true, {}, home + "/Sounds"},
        {home + "/to-sounds", true, {}, home + "/to-sounds"},
        {"~", true, {}, home},
        {"~/a.PNG", false, {"png", "jpg"}, home + "/a.PNG"},
        {"~/notes.txt", false, {"png"}, "!kind"},
        {"~/notes.txt", false, {}, home + "/notes.txt"},
        {"~/Sounds", false, {"png"}, "!not_file"},
        {"~/a.PNG", true, {}, "!not_folder"},
        {"~/nothing", true, {}, "!missing"},
        {"~/dead", false, {}, "!missing"},
        {"/dev/null", false, {}, "!not_file"},
        {"   ", true, {}, "!empty"},
    };
    for (const auto& c : cases) {
        auto r = cv::shell::check_typed_path({c.path, c.directory, c.ext});
        std::string got = r ? *r : "!" + r.error();
        EXPECT_EQ(got, c.want) << c.path;
    }
}

TEST(Dialog, NoScriptNoAnswerFromIt) {
    cv::testing::ScopedEnv env{{"CV_DIALOG_ANSWERS", std::nullopt}};
    EXPECT_FALSE(cv::shell::scripted_dialog_answer());
}

TEST(Dialog, RepliesAsThePageExpects) {
    DialogArgs one;
    EXPECT_EQ(cv::shell::dialog_reply(one, {}), cv::Json(nullptr));
    EXPECT_EQ(cv::shell::dialog_reply(one, {"/x", "/y"}), cv::Json("/x"));
    DialogArgs many;
    many.multiple = true;
    EXPECT_EQ(cv::shell::dialog_reply(many, {"/x", "/y"}), cv::Json({"/x", "/y"}));
    auto args = cv::json::decode<DialogArgs>(
        cv::Json::parse(R"({"op":"save","directory":false,"title":"T","defaultPath":"/d/f.srt",)"
                        R"("filters":[{"name":"Субтитры","extensions":["srt"]}]})"));
    ASSERT_TRUE(args) << args.error();
    auto o = cv::shell::dialog_options(*args);
    EXPECT_TRUE(o.save);
    EXPECT_EQ(o.title, "T");
    EXPECT_EQ(o.default_path, "/d/f.srt");
    ASSERT_EQ(o.filters.size(), 1u);
    EXPECT_EQ(o.filters[0].extensions, std::vector<std::string>{"srt"});
    auto defaults = cv::json::decode<DialogArgs>(cv::Json::object());
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->op, "open");
}

}  // namespace
