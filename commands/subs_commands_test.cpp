// subs_start and subs_cancel as the dispatcher calls them.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "commands/row_test_support.h"
#include "core/test_fixtures.h"
#include "subs/project.h"
#include "subs/queue.h"
#include "subs/test_support.h"

namespace cv::cmd {
namespace {

namespace fs = std::filesystem;
using subs::testing::SubsWorld;

TEST(SubsStart, WritesTheRecordAndFindsTheSameFileAgain) {
    SubsWorld w(false);
    fs::path media = w.media("Интервью.MP4");
    auto id = call("subs_start", {{"media", media.string()}, {"run", false}});
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, "Интервью");
    fs::path dir = w.projects() / "Интервью";
    Json r = subs::read_project_json(dir);
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"media", "name", "created", "recipe", "state"}));
    EXPECT_EQ(r["media"], media.string());
    EXPECT_EQ(r["state"], "new");
    EXPECT_EQ(r["recipe"], "");

    // Another spelling of the same file answers the same project, run or not.
    fs::path other = w.tmp / "home" / "media" / "." / ".." / "media" / "Интервью.MP4";
    EXPECT_EQ(call("subs_start", {{"media", other.string()}, {"run", true}}).value(), "Интервью");
    EXPECT_EQ(subs::read_project_json(dir)["state"], "new");
    // After "error" a new project beside it.
    subs::update_project_json(dir, [](Json& j) { j["state"] = "error"; });
    EXPECT_EQ(call("subs_start", {{"media", media.string()}, {"run", false}}).value(),
              "Интервью (2)");
    EXPECT_EQ(subs::read_project_json(w.projects() / "Интервью (2)")["name"], "Интервью");
}

TEST(SubsStart, Refusals) {
    SubsWorld w(false);
    fs::create_directories(w.tmp / "home" / "folder.mp4");
    struct Case {
        std::string media;
        const char* error;
    } cases[] = {
        {(w.tmp / "home" / "missing.mp4").string(), "no_media"},
        {(w.tmp / "home" / "folder.mp4").string(), "no_media"},
        {w.media("clip.mpeg").string(), "bad_media"},
        {w.media("clip").string(), "bad_media"},
        {w.media(".mp4").string(), "bad_media"},
        {"", "no_media"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call("subs_start", {{"media", c.media}}).error(), c.error) << c.media;
    EXPECT_EQ(call("subs_start", Json::object()).error(),
              "invalid args `media` for command `subs_start`: command subs_start missing "
              "required key media");
}

TEST(SubsStart, NamesAreCutBeforeTrimming) {
    SubsWorld w(false);
    struct Case {
        std::string file;
        std::string id;
    } cases[] = {
        {"... .. .wav", "Ролик"},
        {"Клип...mov", "Клип"},
        {std::string(79, 'a') + " b.mp3", std::string(79, 'a')},  // the cut ends in a space
        {std::string(100, 'x') + ".mp4", std::string(80, 'x')},
        {"a:b|c.mp4", "a b c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call("subs_start", {{"media", w.media(c.file).string()}, {"run", false}}).value(),
                  c.id)
            << c.file;
}

TEST(SubsStart, RunQueuesTheJob) {
    SubsWorld w(false);
    std::atomic<int> jobs{0};
    subs::set_job_body_for_tests([&](const fs::path& dir, const std::string&, subs::JobStartMode,
                                     std::vector<std::string>&, std::string& used) {
        used = subs::normalize_recipe(subs::read_project_recipe(dir));
        ++jobs;
        return subs::JobResult<>{};
    });
    auto id = call("subs_start", {{"media", w.media("a.wav").string()}, {"recipe", "neon"}});
    ASSERT_TRUE(id);
    subs::wait_queue_idle_for_tests();
    EXPECT_EQ(jobs.load(), 1);
    Json r = subs::read_project_json(w.projects() / *id);
    EXPECT_EQ(r["recipe"], "neon");
    EXPECT_EQ(r["state"], "done");
}

TEST(SubsCancel, KillsTheSleepingEngine) {
    SubsWorld w;
    cv::testing::ScopedEnv sleep("CV_FAKE_SUBS_SLEEP", "words:300");
    auto id = call("subs_start", {{"media", w.media("long.wav").string()}});
    ASSERT_TRUE(id) << id.error();
    while (subs::running_engine_keys().empty()) std::this_thread::yield();
    ASSERT_TRUE(call("subs_cancel", {{"id", *id}}));
    subs::wait_queue_idle_for_tests();
    Json r = subs::read_project_json(w.projects() / *id);
    EXPECT_EQ(r["state"], "stopped");
    EXPECT_EQ(r["err"], "");
    auto ev = w.events(*id);
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().stage, "stopped");
    EXPECT_EQ(ev.back().pct, 0);
}

TEST(SubsCancel, ChecksTheIdAndMarksTheJob) {
    SubsWorld w(false);
    EXPECT_EQ(call("subs_cancel", {{"id", "a/b"}}).error(), "bad_id");
    auto r = call("subs_cancel", {{"id", "Нет такого"}});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    EXPECT_TRUE(subs::is_project_cancelled(subs::JobKind::subs, "Нет такого"));
}

}  // namespace
}  // namespace cv::cmd

namespace cv::cmd {
namespace {

TEST(SubsRows, KindsAndArgumentErrors) {
    const char* async_rows[] = {
        "subs_attach",     "subs_timeline", "subs_projects", "subs_project", "subs_delete",
        "subs_place",      "subs_unplace",  "subs_frame",    "subs_srt",     "subs_restyle",
        "subs_resume",     "subs_render",   "subs_styles",   "subs_status",  "subs_edit_open",
        "subs_edit_close", "subs_edit_api"};
    std::map<std::string, Kind> kinds;
    for (const char* name : async_rows) kinds[name] = Kind::async;
    expect_row_kinds(kinds);
    const Refusal cases[] = {
        {"subs_project", Json::object(),
         "invalid args `id` for command `subs_project`: command subs_project missing required key "
         "id"},
        {"subs_restyle",
         {{"id", "p"}},
         "invalid args `recipe` for command `subs_restyle`: command subs_restyle missing required "
         "key recipe"},
        {"subs_edit_api",
         {{"id", "p"}},
         "invalid args `path` for command `subs_edit_api`: command subs_edit_api missing required "
         "key path"},
    };
    expect_refusals(cases);
    auto mov = call("subs_render", {{"id", "p"}, {"mov", "yes"}});
    ASSERT_FALSE(mov);
    EXPECT_NE(mov.error().find("subs_render"), std::string::npos) << mov.error();
}

TEST(SubsRows, ReportingRowsNeverFail) {
    SubsWorld w(false);
    auto list = call("subs_projects", Json::object());
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, Json::array());
    auto styles = call("subs_styles", Json::object());
    ASSERT_TRUE(styles);
    EXPECT_EQ(*styles, Json::array());
    auto status = call("subs_status", Json::object());
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["engine"], "none");
    // A body that is null is a GET like a missing one; an unknown path is refused first.
    EXPECT_EQ(call("subs_edit_api", {{"id", "p"}, {"path", "/x"}, {"body", nullptr}}).error(),
              "bad path");
    EXPECT_EQ(call("subs_edit_api", {{"id", "p"}, {"path", "/api/state"}}).error(), "closed");
}

}  // namespace
}  // namespace cv::cmd
