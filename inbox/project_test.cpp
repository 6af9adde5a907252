// The current Resolve project: the folder guess, the 20-second cache and
// where clipboard pictures go.
#include "inbox/project.h"

#include <gtest/gtest.h>

#include "core/folders.h"
#include "footage/media.h"
#include "inbox/test_support.h"

namespace cv::inbox {
namespace {

using testing::InboxTest;

TEST(ProjectGuess, TakesTheCommonFolderOrTheFullestAcceptedOne) {
    const std::vector<std::string> blocked = {footage::footage_key("/home/u"),
                                              footage::footage_key("/home/u/Downloads"),
                                              footage::footage_key("/home/u/Videos")};
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> one_of;
    } cases[] = {
        {{"/D/Work/Clip/A/1.mov", "/D/Work/Clip/B/2.mov"}, {"/D/Work/Clip"}},
        {{"/X/1.mov", "/Y/2.mov"}, {"/X", "/Y"}},  // the common folder is the root
        {{"/home/u/Downloads/1.mov", "/home/u/Downloads/2.mov"}, {""}},
        {{"/home/u/Videos/a/1.mov", "/home/u/Videos/a/2.mov", "/home/u/Videos/a/3.mov",
          "/home/u/Videos/b/4.mov"},
         {"/home/u/Videos/a"}},
        {{"/opt/Blackmagic Design/DaVinci Resolve/x.mov"}, {""}},
        {{"relative.mov"}, {""}},
        {{}, {""}},
        // Two drives: the folder that holds them is no project; the fuller
        // drive is.
        {{"/media/u/CARD1/a.mov", "/media/u/CARD2/b.mov", "/media/u/CARD2/c.mov"},
         {"/media/u/CARD2"}},
        {{"/run/media/u/A/a.mov", "/run/media/u/B/b.mov"}, {"/run/media/u/A", "/run/media/u/B"}},
        {{"/mnt/a/1.mov", "/mnt/b/2.mov"}, {"/mnt/a", "/mnt/b"}},
        {{"/media/u/CARD1/Day1/a.mov", "/media/u/CARD1/Day2/b.mov"}, {"/media/u/CARD1"}},
    };
    for (const auto& c : cases) {
        std::string got = guess_project_folder(c.files, blocked);
        EXPECT_NE(std::find(c.one_of.begin(), c.one_of.end(), got), c.one_of.end())
            << (c.files.empty() ? "no files" : c.files[0]) << " gave " << got;
    }
    EXPECT_FALSE(project_folder_ok(blocked, "/"));
    EXPECT_FALSE(project_folder_ok(blocked, "/home/u/"));
    EXPECT_TRUE(project_folder_ok(blocked, "/home/u/Videos/a"));
}

TEST(ProjectGuess, ReadsOnlyTheProjectAndTheFilesOfTheAnswer) {
    auto r = reading_from_answer(
        Json{
            {"project", "P"},
            {"segments", Json::array({Json{{"file", "/D/Work/Clip/A/1.mov"}}, Json(3),
                                      Json{{"file", 7}}, Json{{"file", "/D/Work/Clip/B/2.mov"}}})}},
        {});
    EXPECT_EQ(r.project, "P");
    EXPECT_EQ(r.guess, "/D/Work/Clip");
    EXPECT_EQ(reading_from_answer(Json::array(), {}).project, "");
    EXPECT_EQ(reading_from_answer(Json{{"project", 5}, {"segments", "x"}}, {}).guess, "");
    // A timeline with video alone: its clips come as the media list.
    EXPECT_EQ(
        reading_from_answer(Json{{"project", "P"},
                                 {"segments", Json::array()},
                                 {"media", Json::array({"/D/Cut/A/1.mov", 4, "/D/Cut/B/2.mov"})}},
                            {})
            .guess,
        "/D/Cut");
}

class CurrentProject : public InboxTest {};

TEST_F(CurrentProject, ReadingsLastTwentySecondsAndFailuresAreNotKept) {
    auto t0 = std::chrono::steady_clock::now();
    auto now = t0;
    set_inbox_clock_for_tests([&] { return now; });
    set_timeline(Json{{"project", "P"}});
    ASSERT_TRUE(read_resolve_timeline(false));
    now = t0 + std::chrono::seconds(19);
    EXPECT_EQ(read_resolve_timeline(false)->project, "P");
    EXPECT_EQ(bridge_asks(), 1);
    now = t0 + std::chrono::seconds(20);
    read_resolve_timeline(false);
    EXPECT_EQ(bridge_asks(), 2);
    read_resolve_timeline(true);
    EXPECT_EQ(bridge_asks(), 3) << "force always asks";

    set_timeline(std::nullopt);
    EXPECT_FALSE(read_resolve_timeline(true));
    EXPECT_EQ(cached_timeline_project(), "") << "a failure empties the cache";
    read_resolve_timeline(false);
    EXPECT_EQ(bridge_asks(), 5) << "and is not served from it";
}

TEST_F(CurrentProject, ClipboardPicturesGoToTheChosenFoldersInserts) {
    fs::path own = exports() / "Скопированные картинки";
    EXPECT_EQ(clip_target_folder(), own) << "no Resolve";
    set_timeline(Json{{"project", "P"}});
    fs::path chosen = dir("Film");
    change_conf([&](footage::InboxConf& in) { in.orders["P"] = chosen.string(); });
    EXPECT_EQ(clip_target_folder(), chosen / "Вставки");
    change_conf([&](footage::InboxConf& in) { in.off = {"order"}; });
    EXPECT_EQ(clip_target_folder(), own);
    change_conf([&](footage::InboxConf& in) { in.off.clear(); });
    fs::remove_all(chosen);
    EXPECT_EQ(clip_target_folder(), own) << "a chosen folder that is gone";
    change_conf([&](footage::InboxConf& in) { in.orders["P "] = dir("Other").string(); });
    EXPECT_EQ(clip_target_folder(), own) << "names match exactly";
}

}  // namespace
}  // namespace cv::inbox
