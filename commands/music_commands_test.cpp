// The music rows: names, kinds, argument errors and replies through the
// program's whole table.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "commands/groups.h"
#include "commands/row_test_support.h"
#include "core/test_fixtures.h"
#include "music/job.h"
#include "music/test_support.h"

namespace cv::cmd {
namespace {

namespace fs = std::filesystem;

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
    for (const auto& c : cases) EXPECT_EQ(dispatched("music_segment", c.args), c.answer) << c.args;
    // A file that does not decode answers the decoder's text.
    std::string missing = (tmp / "none.mp3").string();
    auto r =
        dispatched("music_segment", R"({"path":")" + missing +
                                        R"(","mode":"best","sec":30,"bpm":null,"title":null})");
    EXPECT_TRUE(r.starts_with("error ")) << r;
    EXPECT_NE(r, "error ");
}

TEST(MusicCommands, AreAsyncRows) {
    std::set<std::string> names;
    for (const auto& r : music_commands()) {
        EXPECT_EQ(r.kind, Kind::async) << r.name;
        names.insert(r.name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"music_run", "music_state", "music_cancel",
                                            "music_reroll", "music_refit", "music_volume",
                                            "music_place", "music_unplace", "music_segment"}));
}

TEST(MusicCommands, JobRowsDecodeAndAnswer) {
    music::testing::MusicWorld w;
    w.media_project("Клип", 20);
    cv::testing::ScopedEnv mode("CV_FAKE_MUSIC_MODE", "silent");
    struct Case {
        std::string cmd, args, answer;
    } cases[] = {
        {"music_run", R"({"id":"Клип"})",
         "error invalid args `own` for command `music_run`: command music_run missing required "
         "key own"},
        {"music_run", R"({"id":"Клип","own":null})",
         "error invalid args `own` for command `music_run`: invalid type: null, expected a "
         "sequence"},
        {"music_reroll", R"({"id":"Клип","n":-1})",
         "error invalid args `n` for command `music_reroll`: invalid value: integer `-1`, "
         "expected u64"},
        {"music_volume", R"({"id":"Клип"})",
         "error invalid args `under` for command `music_volume`: command music_volume missing "
         "required key under"},
        {"music_state", R"({"id":"a/b"})", "error bad_id"},
        {"music_place", R"({"id":"Нет"})", "error gone"},
        {"music_unplace", R"({"id":"Нет"})", "error gone"},
        {"music_cancel", R"({"id":"a/b"})", "value null"},
        {"music_refit", R"({"id":"Клип"})", "error no_plan"},
        {"music_reroll", R"({"id":"Клип","n":0})", "error no_section"},
        {"music_run", R"({"id":"Клип","own":[]})", "value null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dispatched(c.cmd, c.args), c.answer) << c.cmd << " " << c.args;
    music::wait_music_idle_for_tests();
    auto snap = json::parse(dispatched("music_state", R"({"id":"Клип"})").substr(6)).value();
    EXPECT_EQ(snap["state"], "error");
    EXPECT_EQ(snap["err"], "engine");
    EXPECT_EQ(snap["running"], false);
    EXPECT_EQ(snap["id"], "Клип");
    EXPECT_EQ(dispatched("music_volume", R"({"id":"Клип","under":30})"), "value null");
    music::wait_music_idle_for_tests();
    EXPECT_EQ(w.state("Клип")["under"], 24.0);
}

TEST(MusicCommands, DeletingAProjectWaitsForItsMusicJob) {
    music::testing::MusicWorld w;
    fs::path dir = w.media_project("Удаляемый", 20);
    cv::testing::ScopedEnv mode("CV_FAKE_MUSIC_MODE", "hang");
    EXPECT_EQ(dispatched("music_run", R"({"id":"Удаляемый","own":[]})"), "value null");
    // Python starts slowly on a loaded machine: a long bound, ended by the event.
    for (int i = 0; i < 12000 && w.engine_runs().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(w.engine_runs().empty());
    EXPECT_EQ(dispatched("subs_delete", R"({"id":"Удаляемый"})"), "value null");
    EXPECT_FALSE(music::is_music_job_running("Удаляемый"));
    EXPECT_FALSE(fs::exists(dir));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(dir)) << "nothing writes the folder back";
}

}  // namespace
}  // namespace cv::cmd
