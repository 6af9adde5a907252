// The project commands' work on a temporary home: listing order, records,
// deletion to the trash, the SRT text, restyle start modes, the style
// catalogue's ids, the feature's status and the frame grab.
#include "subs/manage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "core/test_fixtures.h"
#include "platform/process.h"
#include "subs/bridge.h"
#include "subs/project.h"
#include "subs/queue.h"
#include "subs/styles.h"
#include "subs/test_support.h"

namespace cv::subs {
namespace {

using cv::testing::read_text;
using cv::testing::ScopedEnv;
using cv::testing::write_text;
using testing::eventually;
using testing::SubsWorld;

TEST(SubsProjects, NewestFirstAndOnlyRealProjects) {
    SubsWorld w(false);
    EXPECT_TRUE(projects_newest_first().empty());  // no projects folder yet
    w.project("old", {{"name", "Старый"}, {"created", 100}});
    w.project("new", {{"name", "Новый"}, {"created", 300}});
    w.project("mid", {{"created", 200}});
    fs::create_directories(w.projects() / "bad");
    write_text(w.projects() / "bad" / "project.json", "{not json");
    fs::create_directories(w.projects() / "empty folder");
    write_text(w.projects() / "loose.txt", "x");
    fs::create_directories(w.projects() / std::string(121, 'a'));
    write_text(w.projects() / std::string(121, 'a') / "project.json", "{}");

    std::vector<std::string> ids;
    for (const auto& p : projects_newest_first()) ids.push_back(p["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"new", "mid", "old", "bad"}));

    auto rec = project_record("new");
    ASSERT_TRUE(rec) << rec.error();
    EXPECT_EQ((*rec)["name"], "Новый");
    EXPECT_EQ(project_record("a/b").error(), "bad_id");
    EXPECT_EQ(project_record("empty folder").error(), "gone");
}

TEST(SubsProjects, ListingKeepsUpWithChangedWords) {
    SubsWorld w(false);
    fs::path dir = w.project("p", {{"created", 1}});
    write_text(dir / "words.json", R"({"words":[],"dur":12.5,"w":1280,"h":720,"fps":25})");
    auto first = projects_newest_first();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["dur"], 12.5);
    // Same size, new content: the kept facts must not be answered.
    write_text(dir / "words.json", R"({"words":[],"dur":99.5,"w":1280,"h":720,"fps":30})");
    fs::last_write_time(dir / "words.json",
                        fs::last_write_time(dir / "words.json") + std::chrono::seconds(5));
    auto second = projects_newest_first();
    EXPECT_EQ(second[0]["dur"], 99.5);
    EXPECT_EQ(second[0]["fps"], 30);
    fs::remove(dir / "words.json");
    EXPECT_EQ(projects_newest_first()[0]["dur"], 0);
}

TEST(SubsDelete, EndsTheRunningEngineThenTrashesTheFolder) {
    SubsWorld w;
    ScopedEnv sleep("CV_FAKE_SUBS_SLEEP", "words:300");
    fs::path pidfile = w.tmp / "engine.pid";
    ScopedEnv pid("CV_FAKE_SUBS_PID", pidfile.string());
    fs::path media = w.media("talk.wav");
    fs::path dir = w.project("talk", {{"media", media.string()}, {"created", 1}, {"state", "new"}});
    start_subs_queue("talk", JobStartMode::Full);
    // Whole once it ends in a newline (the shell creates the file, then writes).
    ASSERT_TRUE(eventually([&] {
        auto text = read_text(pidfile);
        return !text.empty() && text.back() == '\n';
    }));
    pid_t engine = std::stoi(read_text(pidfile));

    ASSERT_TRUE(delete_project("talk"));
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_NE(::kill(engine, 0), 0) << "the engine still runs";
    wait_queue_idle_for_tests();
    EXPECT_FALSE(fs::exists(dir)) << "the ended job wrote into the trashed folder";
    fs::path trash = w.tmp / "share" / "Trash";
    EXPECT_TRUE(fs::exists(trash / "files" / "talk" / "project.json"));
    EXPECT_TRUE(fs::exists(trash / "info" / "talk.trashinfo"));
    EXPECT_EQ(delete_project("talk").error(), "gone");
    EXPECT_EQ(delete_project("..").error(), "bad_id");
}

TEST(SubsSrt, SubsFileThenTheMovieFileThenNone) {
    SubsWorld w(false);
    fs::path dir = w.project("p", {{"created", 1}});
    EXPECT_EQ(read_project_srt("p").error(), "no_srt");
    write_text(dir / "out.mov.srt", "1\nmovie\n");
    EXPECT_EQ(read_project_srt("p").value(), "1\nmovie\n");
    write_text(dir / "subs.srt", "\xff\xfe not utf-8");
    EXPECT_EQ(read_project_srt("p").value(), "1\nmovie\n");
    write_text(dir / "subs.srt", "");
    EXPECT_EQ(read_project_srt("p").value(), "");
    write_text(dir / "subs.srt", "1\nsubs\n");
    EXPECT_EQ(read_project_srt("p").value(), "1\nsubs\n");

    // The project's own movie elsewhere: its SRT, as the view shows it.
    fs::remove(dir / "subs.srt");
    fs::path movie = w.tmp / "renders" / "final.mov";
    write_text(movie, "mov");
    write_text(fs::path(movie.string() + ".srt"), "1\nfinal\n");
    update_project_json(dir, [&](Json& r) { r["mov"] = movie.string(); });
    EXPECT_EQ(read_project_srt("p").value(), "1\nfinal\n");
    EXPECT_EQ(read_project_srt("nope").error(), "gone");
    EXPECT_EQ(read_project_srt("a\\b").error(), "bad_id");
}

// Records the start modes the queue hands to the job.
struct ModeRecorder {
    std::mutex mu;
    std::vector<JobStartMode> modes;
    std::vector<std::string> recipes;
    ModeRecorder() {
        set_job_body_for_tests([this](const fs::path& dir, const std::string&, JobStartMode m,
                                      std::vector<std::string>&, std::string& used) {
            used = normalize_recipe(read_project_recipe(dir));
            std::lock_guard lock(mu);
            modes.push_back(m);
            recipes.push_back(used);
            return JobResult<>{};
        });
    }
};

TEST(SubsRestyle, RecipesAreCheckedAfterTheProject) {
    SubsWorld w(false);
    w.project("p", {{"state", "done"}});
    EXPECT_EQ(restyle_project("a/b", "bad recipe").error(), "bad_id");
    EXPECT_EQ(restyle_project("none", "x y").error(), "gone");
    for (std::string bad :
         {std::string(), std::string(40, 'a'), std::string("a/b"), std::string("a=b"),
          std::string("a&b"), std::string("a b"), std::string("стиль")})
        EXPECT_EQ(restyle_project("p", bad).error(), "bad_recipe") << bad;
    EXPECT_TRUE(is_valid_recipe(std::string(39, 'z')));
    EXPECT_TRUE(is_valid_recipe("Neon-2_b"));
}

TEST(SubsRestyle, StartModeFollowsWhatIsThere) {
    SubsWorld w(false);
    ModeRecorder rec;
    struct Case {
        std::vector<const char*> files;
        JobStartMode mode;
    } cases[] = {
        {{}, JobStartMode::Full},
        {{"words.json"}, JobStartMode::Full},
        {{"words.json", "resp.txt"}, JobStartMode::Restyle},
        {{"words.json", "resp.txt", "titles.json"}, JobStartMode::RestyleKeepEdits},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string id = "p" + std::to_string(n++);
        fs::path dir = w.project(id, {{"state", "done"}});
        for (const char* f : c.files) write_text(dir / f, "{}");
        ASSERT_TRUE(restyle_project(id, "neon"));
        wait_queue_idle_for_tests();
        EXPECT_EQ(read_project_json(dir)["recipe"], "neon");
    }
    ASSERT_EQ(rec.modes.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(rec.modes[i], cases[i].mode) << i;

    // A project that never ran keeps the recipe for its first run.
    fs::path fresh = w.project("fresh", {{"state", "new"}});
    ASSERT_TRUE(restyle_project("fresh", "calm"));
    wait_queue_idle_for_tests();
    EXPECT_EQ(rec.modes.size(), 4u);
    EXPECT_EQ(read_project_json(fresh)["recipe"], "calm");
    ASSERT_TRUE(resume_project("fresh"));
    wait_queue_idle_for_tests();
    EXPECT_EQ(rec.modes.back(), JobStartMode::Full);
    EXPECT_EQ(rec.recipes.back(), "calm");

    ASSERT_TRUE(render_project("fresh", false));
    wait_queue_idle_for_tests();
    EXPECT_EQ(rec.modes.back(), JobStartMode::Restyle);
    EXPECT_EQ(render_project("gone", true).error(), "gone");
}

TEST(SubsRestyle, ASecondRestyleWhileQueuedWins) {
    SubsWorld w(false);
    ModeRecorder rec;
    fs::path dir = w.project("p", {{"state", "done"}, {"recipe", "base"}});
    std::unique_lock hold(job_lock());  // another job holds the lock: this one waits
    ASSERT_TRUE(restyle_project("p", "first"));
    ASSERT_TRUE(eventually([&] { return read_project_json(dir)["state"] == "queue"; }));
    ASSERT_TRUE(restyle_project("p", "second"));
    hold.unlock();
    wait_queue_idle_for_tests();
    EXPECT_EQ(read_project_json(dir)["recipe"], "second");
    ASSERT_FALSE(rec.recipes.empty());
    EXPECT_EQ(rec.recipes.back(), "second");
}

TEST(SubsStyles, CardsOfTheFixtureAndUnsafeIdsLeftOut) {
    SubsWorld w(false);
    w.write_styles();
    fs::path subs = w.data_root / "subs";
    write_text(subs / "catalog.tsv", read_text(subs / "catalog.tsv") +
                                         "../../etc\tpop\tx\tОпасный\n"
                                         "a:b\t\t\tДвоеточие\n");
    write_text(subs / "cards" / "fxa.webp", "pic");
    auto cards = list_style_cards();
    std::vector<std::string> ids;
    for (const auto& c : cards) ids.push_back(c["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"fxa", "live1"}));
    EXPECT_EQ(cards[0]["card"], (subs / "cards" / "fxa.webp").string());
    EXPECT_EQ(cards[0]["kind"], "fx");
    EXPECT_EQ(cards[1]["kind"], "live");
    EXPECT_EQ(cards[1]["tp"], (Json{{"font", "Inter"}}));
}

TEST(SubsStatus, EngineStylesAndFolder) {
    SubsWorld w(false);
    auto status = [] { return subs_feature_status(); };
    Json s = status();
    EXPECT_EQ(s["engine"], "none");
    EXPECT_EQ(s["style"], false);
    EXPECT_EQ(s["dir"], w.projects().string());
    EXPECT_EQ(s["mock"], false);
    std::vector<std::string> keys;
    for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"engine", "style", "dir", "mock"}));

    fs::path helper = w.data_root / "helper" / "lbhelper";
    write_text(helper / "lbhelper", "#!/bin/sh\n");
    EXPECT_EQ(status()["engine"], "old");
    write_text(helper / "_internal" / "subs" / "studio_subs.py", "#\n");
    EXPECT_EQ(status()["engine"], "ok");

    write_text(w.data_root / "subs" / "catalog.tsv", "a\tb\tc\td\n");
    EXPECT_EQ(status()["style"], false);
    write_text(w.data_root / "subs" / "styles.json", "{}");
    EXPECT_EQ(status()["style"], true);
}

TEST(SubsFrame, TwoFilesInTurnAndTheBridgesAnswer) {
    SubsWorld w(false);
    std::vector<std::string> asked;
    bool write = true;
    Json answer = {{"path", "x"}, {"tc", "01:00:00:05"}};
    set_bridge_task_for_tests([&](std::string_view task, const Json& f) -> Result<Json> {
        if (task != "frame") return fail("bad_args");
        std::string path = f["path"];
        asked.push_back(fs::path(path).filename().string());
        if (write) write_text(path, "jpg");
        return answer;
    });
    auto a = grab_timeline_frame();
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ((*a)["tc"], "01:00:00:05");
    fs::path first = (*a)["path"].get<std::string>();
    auto b = grab_timeline_frame();
    ASSERT_TRUE(b);
    EXPECT_NE((*b)["path"], (*a)["path"]);
    answer = {{"path", "x"}};
    auto c = grab_timeline_frame();
    ASSERT_TRUE(c);
    EXPECT_EQ((*c)["path"], (*a)["path"]);
    EXPECT_TRUE((*c)["tc"].is_null());
    // A success that leaves no file: "frame", and the old picture is gone.
    write = false;
    auto d = grab_timeline_frame();
    EXPECT_EQ(d.error(), "frame");
    EXPECT_FALSE(fs::exists((*b)["path"].get<std::string>()));
    EXPECT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0].substr(0, 5), "frame");
    EXPECT_NE(asked[0], asked[1]);
    EXPECT_EQ(asked[0], asked[2]);
    set_bridge_task_for_tests(
        [](std::string_view, const Json&) -> Result<Json> { return fail("no_project"); });
    EXPECT_EQ(grab_timeline_frame().error(), "no_timeline");
    set_bridge_task_for_tests(nullptr);
}

}  // namespace
}  // namespace cv::subs
