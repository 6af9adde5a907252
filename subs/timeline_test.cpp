// The timeline road with a scripted bridge: busy retries and folded codes,
// the five operations, the snapshot's re-edit test and the words step.
#include "subs/timeline.h"

#include <gtest/gtest.h>

#include <deque>

#include "subs/bridge.h"
#include "subs/job.h"
#include "subs/placement.h"
#include "subs/project.h"
#include "subs/test_support.h"

namespace cv::subs {
namespace {

using cv::testing::read_text;
using cv::testing::write_text;
using testing::SubsWorld;

// A bridge that answers from a script and records what it was sent.
struct ScriptedBridge {
    std::mutex mu;
    std::deque<Result<Json>> answers;
    Result<Json> otherwise = Json::object();
    std::vector<std::pair<std::string, Json>> sent;
    ScriptedBridge() {
        set_bridge_retry_for_tests({std::chrono::milliseconds(1), std::chrono::milliseconds(200)});
        set_bridge_task_for_tests([this](std::string_view task, const Json& fields) {
            std::lock_guard lock(mu);
            sent.emplace_back(std::string(task), fields);
            if (answers.empty()) return otherwise;
            auto a = answers.front();
            answers.pop_front();
            return a;
        });
    }
    ~ScriptedBridge() {
        set_bridge_task_for_tests(nullptr);
        set_bridge_retry_for_tests({});
    }
};

Json live_timeline(double rec = 0) {
    return Json{
        {"dur", 75.5},
        {"fps", 25},
        {"frames", 1887},
        {"h", 1080},
        {"music_tracks", Json::array()},
        {"name", "Монтаж"},
        {"project", "Фильм"},
        {"segments",
         {{{"file", "/m/a.wav"}, {"src_in", 1.25}, {"src_out", 3}, {"rec", rec}, {"track", 1}}}},
        {"start", 86400},
        {"subs_tracks", Json::array()},
        {"tc", "01:00:00:00"},
        {"uid", "U1"},
        {"w", 1920}};
}

Json timeline_record() {
    return Json{{"kind", "timeline"}, {"project", "Фильм"}, {"timeline", "Монтаж"},
                {"name", "Монтаж"},   {"created", 1},       {"recipe", ""},
                {"state", "new"},     {"media", ""}};
}

TEST(BridgeOps, BusyIsRetriedAndTwoCodesFolded) {
    ScriptedBridge b;
    b.answers = {fail("busy"), fail("busy"), Json{{"ok", 1}}};
    EXPECT_EQ(run_subs_bridge_op("frame", Json::object()).value(), (Json{{"ok", 1}}));
    EXPECT_EQ(b.sent.size(), 3u);
    b.otherwise = fail("busy");
    EXPECT_EQ(run_subs_bridge_op("frame", Json::object()).error(), "busy");
    struct Case {
        const char *from, *to;
    } cases[] = {{"no_answer", "offline"},
                 {"no_project", "no_timeline"},
                 {"timeout", "timeout"},
                 {"resolve|Сбой", "resolve|Сбой"}};
    for (const auto& c : cases) {
        b.otherwise = fail(c.from);
        EXPECT_EQ(run_subs_bridge_op("timeline", Json::object()).error(), c.to) << c.from;
    }
}

TEST(BridgeOps, OperationsBuildTheirTasks) {
    ScriptedBridge b;
    EXPECT_EQ(subs_bridge_call("subs_sync", Json::object()).error(), "bad_cmd");
    // timeline: each segment gets path, in, out and at.
    Json live = live_timeline(2);
    live["segments"].push_back("not an object");
    b.answers = {live};
    Json tl = subs_bridge_call("timeline", Json::object()).value();
    EXPECT_EQ(tl["segments"][0]["path"], "/m/a.wav");
    EXPECT_EQ(tl["segments"][0]["in"], 1.25);
    EXPECT_EQ(tl["segments"][0]["at"], 2);
    EXPECT_EQ(tl["segments"][1], "not an object");
    // remove: an empty track sends nothing; a track gone counts as removed.
    b.sent.clear();
    EXPECT_EQ(subs_bridge_call("remove", Json::object()).value(),
              (Json{{"ok", true}, {"removed", 0}}));
    EXPECT_TRUE(b.sent.empty());
    b.answers = {fail("no_track")};
    EXPECT_EQ(subs_bridge_call("remove", {{"track", "Субтитры"}}).value(),
              (Json{{"ok", true}, {"removed", 0}}));
    EXPECT_EQ(b.sent.back().first, "subs_remove");
}

TEST(BridgeOps, PlaceReadsTheClipListAtTheTimelineRate) {
    SubsWorld w(false);
    ScriptedBridge b;
    fs::path dir = w.project("P", Json::object());
    write_text(dir / "job" / "job.json", R"({"fps":50})");
    write_text(dir / "clips.tsv",
               "header line\r\n"
               " /c/a.mov \t100\t1\r\n"
               "/c/b.mov\t3\t10\textra\n"
               "/c/zero.mov\t0\t0\n"
               "/c/two.mov\t5\n"
               "/c/x.mov\tx\t5\n"
               "\t5\t5\n"
               "/c/e.mov\t2e2\t+4\n");
    Json args{{"clips", (dir / "clips.tsv").string()}, {"fps", 25}, {"track", "Субтитры 2"}};
    ASSERT_TRUE(subs_bridge_call("place", args));
    ASSERT_EQ(b.sent.size(), 1u);
    EXPECT_EQ(b.sent[0].first, "subs_sync");
    const Json& f = b.sent[0].second;
    EXPECT_EQ(f["track"], "Субтитры 2");
    EXPECT_EQ(f["name"], "Субтитры");
    EXPECT_EQ(f["clips"], (Json{{{"file", "/c/a.mov"}, {"frame", 50.0}, {"frames", 1.0}},
                                {{"file", "/c/b.mov"}, {"frame", 2.0}, {"frames", 5.0}},
                                {{"file", "/c/e.mov"}, {"frame", 100.0}, {"frames", 2.0}}}));
    // Rates within 0.01 of each other, or no rate given: frames as they are.
    write_text(dir / "job" / "job.json", R"({"fps":29.976})");
    args["fps"] = 29.97;
    ASSERT_TRUE(subs_bridge_call("place", args));
    EXPECT_EQ(b.sent[1].second["clips"][0]["frame"], 100.0);
    args.erase("fps");
    ASSERT_TRUE(subs_bridge_call("place", args));
    EXPECT_EQ(b.sent[2].second["clips"][0]["frame"], 100.0);
    // Nothing usable: no task at all.
    write_text(dir / "clips.tsv", "/c/zero.mov\t0\t0\n");
    EXPECT_EQ(subs_bridge_call("place", args).error(), "no_out");
    EXPECT_EQ(b.sent.size(), 3u);
}

TEST(Snapshot, SegmentLinesAndSignature) {
    struct Case {
        Json seg;
        std::optional<std::string> line;
    } cases[] = {
        {{{"path", "/m/a.wav"}, {"in", 1.25}, {"out", 3}, {"at", 0}}, "/m/a.wav\t1.25\t3\t0\n"},
        {{{"path", "/m/a.wav"}, {"src_in", 0.1}, {"src_out", 2.5}, {"rec", 12}},
         "/m/a.wav\t0.1\t2.5\t12\n"},
        {{{"path", "/m/a.wav"}, {"in", nullptr}, {"src_in", 4}, {"out", "x"}},
         "/m/a.wav\t0\t0\t0\n"},
        {{{"path", "/m/a\tb.wav"}, {"in", 1}}, std::nullopt},
        {{{"path", ""}}, std::nullopt},
        {Json("text"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(segment_line(c.seg), c.line) << c.seg.dump();

    Json a = live_timeline(), b = live_timeline();
    b["tc"] = "01:00:05:00";
    b["subs_tracks"] = Json{{{"index", 2}, {"name", "Субтитры"}, {"items", 3}}};
    b["uid"] = "U2";
    EXPECT_EQ(timeline_signature(a), timeline_signature(b));
    EXPECT_NE(timeline_signature(a), timeline_signature(live_timeline(0.04)));
    EXPECT_EQ(timeline_signature(Json("x")), "[null,null,null]");
    // The program's own clip a frame past the user's cut lengthens the
    // timeline, not the cut; an older snapshot without the cut compares
    // its dur, the same number while nothing of the program's passes the end.
    Json longer = live_timeline();
    longer["dur"] = 75.54;
    longer["frames"] = 1888;
    longer["cut_dur"] = 75.5;
    longer["cut_frames"] = 1887;
    EXPECT_EQ(timeline_signature(longer), timeline_signature(a));
    longer["cut_dur"] = 75.46;
    EXPECT_NE(timeline_signature(longer), timeline_signature(a)) << "the user's cut shortened";
    EXPECT_EQ(timeline_cut_frames(longer), 1887.0);
    EXPECT_EQ(timeline_cut_frames(a), 1887.0);
    EXPECT_EQ(timeline_cut_frames(Json::object()), std::nullopt);
}

TEST(Snapshot, ReeditCheck) {
    SubsWorld w(false);
    ScriptedBridge b;
    fs::path dir = w.project("P", timeline_record());
    // First job: nothing to compare, the live snapshot is written.
    write_text(dir / "words.json", "{}");
    b.answers = {live_timeline()};
    ASSERT_TRUE(check_timeline_reedit(dir));
    EXPECT_TRUE(fs::exists(dir / "words.json"));
    EXPECT_EQ(read_json_file(dir / "timeline.json")["segments"][0]["path"], "/m/a.wav");
    // Only the playhead moved: no re-edit.
    update_project_json(dir, [](Json& r) { r["phrases_ok"] = true; });
    write_text(dir / "resp.txt", "x");
    Json moved = live_timeline();
    moved["tc"] = "01:00:09:00";
    b.answers = {moved};
    ASSERT_TRUE(check_timeline_reedit(dir));
    EXPECT_TRUE(fs::exists(dir / "words.json"));
    // One clip moved by a frame: words, phrases and phrases_ok go.
    b.answers = {live_timeline(0.04)};
    ASSERT_TRUE(check_timeline_reedit(dir));
    EXPECT_FALSE(fs::exists(dir / "words.json"));
    EXPECT_FALSE(fs::exists(dir / "resp.txt"));
    EXPECT_FALSE(has_key(read_project_json(dir), "phrases_ok"));
    // Before placing, a re-cut is refused and the old snapshot stays, so the
    // next placement refuses too; the words go all the same.
    write_text(dir / "words.json", "{}");
    std::string cut = read_text(dir / "timeline.json");
    for (int i = 0; i < 2; ++i) {
        b.answers = {live_timeline()};
        EXPECT_EQ(check_timeline_reedit(dir, ReeditCheck::BeforePlacing).error(),
                  (JobError{"reedit", ""}));
        EXPECT_EQ(read_text(dir / "timeline.json"), cut);
    }
    EXPECT_FALSE(fs::exists(dir / "words.json"));
    b.answers = {live_timeline(0.04)};
    ASSERT_TRUE(check_timeline_reedit(dir, ReeditCheck::BeforePlacing));
    // Another timeline open: "other_timeline", the snapshot stays.
    std::string before = read_text(dir / "timeline.json");
    Json other = live_timeline();
    other["name"] = "Монтаж 2";
    b.answers = {other};
    EXPECT_EQ(check_timeline_reedit(dir).error(), (JobError{"other_timeline", ""}));
    EXPECT_EQ(read_text(dir / "timeline.json"), before);
    b.answers = {fail("no_answer")};
    EXPECT_EQ(check_timeline_reedit(dir).error(), (JobError{"offline", "offline"}));
    b.answers = {fail("no_project")};
    EXPECT_EQ(check_timeline_reedit(dir).error(), (JobError{"bridge", "no_timeline"}));
}

// An output keeps the cut it was made from: placing it needs that cut to
// be the live one, whatever the shared snapshot says by then.
TEST(Snapshot, OutputCutCheck) {
    SubsWorld w(false);
    ScriptedBridge b;
    fs::path dir = w.project("P", timeline_record());
    const fs::path cut_file = subs_output_cut(dir);
    b.answers = {live_timeline()};
    ASSERT_TRUE(check_timeline_reedit(dir));
    // Made before the cut was kept: the snapshot stands for it.
    b.answers = {live_timeline()};
    EXPECT_TRUE(check_output_cut(dir, cut_file));
    remember_output_cut(dir, cut_file);
    b.answers = {live_timeline()};
    EXPECT_TRUE(check_output_cut(dir, cut_file));
    // Another job takes the re-cut into the snapshot: this output is stale.
    b.answers = {live_timeline(0.04)};
    ASSERT_TRUE(check_timeline_reedit(dir));
    for (int i = 0; i < 2; ++i) {
        b.answers = {live_timeline(0.04)};
        EXPECT_EQ(check_output_cut(dir, cut_file).error(), (JobError{"reedit", ""}));
    }
    // Made again from this cut, it goes on.
    remember_output_cut(dir, cut_file);
    b.answers = {live_timeline(0.04)};
    EXPECT_TRUE(check_output_cut(dir, cut_file));
    // A cut file that cannot be read says nothing of its cut.
    fs::remove(cut_file);
    fs::create_directory(cut_file);
    b.answers = {live_timeline(0.04)};
    EXPECT_EQ(check_output_cut(dir, cut_file).error(), (JobError{"reedit", ""}));
}

TEST(WordsStep, SegmentsFileAndNoMedia) {
    SubsWorld w;
    std::vector<std::string> infos;
    fs::path dir = w.project("T", timeline_record());
    // Every segment unusable: no engine run.
    Json snap = live_timeline();
    snap["segments"] = Json{{{"path", "/m/a\tb.wav"}, {"in", 0}, {"out", 1}, {"at", 0}}};
    write_text(dir / "timeline.json", snap.dump());
    EXPECT_EQ(write_subs_segments("T", dir, infos).error().code, "no_media");
    EXPECT_TRUE(w.engine_runs().empty());

    snap["segments"] = Json{{{"path", "/m/a.wav"}, {"in", 1.25}, {"out", 3}, {"at", 0}}};
    write_text(dir / "timeline.json", snap.dump());
    ASSERT_TRUE(write_subs_segments("T", dir, infos));
    EXPECT_EQ(read_text(dir / "segments.tsv"), "/m/a.wav\t1.25\t3\t0\n");
    auto runs = w.engine_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(
        std::vector<std::string>(runs[0].begin(), runs[0].begin() + 12),
        (std::vector<std::string>{"subs", "words", (dir / "segments.tsv").string(), dir.string(),
                                  "--dur", "75.5", "--w", "1920", "--h", "1080", "--fps", "25"}));
    // words.json there: reused, no run.
    ASSERT_TRUE(write_subs_segments("T", dir, infos));
    EXPECT_EQ(w.engine_runs().size(), 1u);
    // The words last as long as the user's cut, not the program's music
    // still reaching the end of a cut since shortened.
    fs::remove(dir / "words.json");
    snap["cut_dur"] = 60.0;
    write_text(dir / "timeline.json", snap.dump());
    ASSERT_TRUE(write_subs_segments("T", dir, infos));
    runs = w.engine_runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1][5], "60");
    // A media project whose file went away.
    fs::path m = w.project("M", Json{{"media", (w.tmp / "gone.mp4").string()}});
    EXPECT_EQ(write_subs_segments("M", m, infos).error().code, "no_media");
}

TEST(Placement, FailuresAreRecordedAndTheEarlierTrackKept) {
    SubsWorld w(false);
    ScriptedBridge b;
    // A media project: no timeline check; no clips.tsv gives no_out.
    fs::path dir = w.project("P", Json{{"placed", "Субтитры 3"}, {"lost_edits", 4}});
    place_subs_clips("P", dir);
    Json r = read_project_json(dir);
    EXPECT_EQ(r["place_err"], "no_out");
    EXPECT_EQ(r["placed"], "Субтитры 3");
    EXPECT_TRUE(b.sent.empty());
    // A title answer's counts: not whole counts as 0, a missing track is "Субтитры".
    write_text(dir / "titles.json", R"({"clips":[{"frame":0,"frames":5}],"template":"Bold"})");
    b.answers = {Json{{"lost_edits", 2.5}}};
    place_subs_titles("P", dir, true);
    r = read_project_json(dir);
    EXPECT_EQ(r["placed"], "Субтитры");
    EXPECT_EQ(r["place_err"], "");
    EXPECT_EQ(r["lost_edits"], 0);
    EXPECT_EQ(r["kept_edits"], 0);
    const Json& f = b.sent.back().second;
    EXPECT_EQ(f["tpl"], "Bold");
    EXPECT_EQ(f["tbin"], "Corvanta Субтитры");
    EXPECT_EQ(f["keep"], true);
    EXPECT_EQ(f["track"], "Субтитры 3");
    EXPECT_EQ(f["drb"], (w.data_root / "subs" / "Corvanta Субтитры.drb").string());
}

// Titles that all begin at or past the end of the user's cut: nothing to
// place, as for overlay clips, and the bridge is not asked.
TEST(Placement, TitlesAllPastTheEndAreNoOutput) {
    SubsWorld w(false);
    ScriptedBridge b;
    fs::path dir = w.project("T", timeline_record());
    write_text(dir / "titles.json",
               R"({"fps":25,"clips":[{"frame":1887,"frames":5},{"frame":1900,"frames":5}],)"
               R"("template":"Bold"})");
    b.otherwise = live_timeline();
    ASSERT_TRUE(check_timeline_reedit(dir));  // the job's snapshot of this cut
    place_subs_titles("T", dir, false);
    EXPECT_EQ(read_project_json(dir)["place_err"], "no_out");
    for (const auto& [op, fields] : b.sent) EXPECT_NE(op, "titles");
}

TEST(Placement, AnotherTimelineOpenPlacesNothing) {
    SubsWorld w(false);
    ScriptedBridge b;
    fs::path dir = w.project("T", timeline_record());
    write_text(dir / "titles.json", R"({"clips":[{"frame":0,"frames":5}],"template":"Bold"})");
    Json other = live_timeline();
    other["name"] = "Другой";
    b.otherwise = other;
    place_subs_titles("T", dir, false);
    place_subs_clips("T", dir);
    EXPECT_EQ(read_project_json(dir)["place_err"], "other_timeline");
    for (const auto& [task, fields] : b.sent) EXPECT_EQ(task, "timeline");
}

TEST(Placement, StyleFontsGoToTheProgramsOwnFolder) {
    SubsWorld w(false);
    w.write_styles();
    fs::path user = w.tmp / "share" / "fonts";
    write_text(user / "Inter.ttf", "the user's own");
    auto fonts = install_style_fonts(w.data_root / "subs");
    fs::path ours = style_fonts_dir(user) / "Inter.ttf";
    EXPECT_EQ(fonts, (std::vector<std::string>{ours.string()}));
    EXPECT_EQ(read_text(ours), "font bytes");
    EXPECT_EQ(read_text(user / "Inter.ttf"), "the user's own");
    // Another content of the same size is replaced.
    write_text(w.data_root / "subs" / "fonts" / "Inter.ttf", "font BYTES");
    install_style_fonts(w.data_root / "subs");
    EXPECT_EQ(read_text(ours), "font BYTES");
}

// The stages of one job with the fake helper and a scripted bridge.
struct Stages : ::testing::Test {
    SubsWorld w;
    ScriptedBridge b;
    std::vector<std::string> infos;
    std::string used;
    void SetUp() override { w.write_styles(); }
    std::vector<std::string> steps() {
        std::vector<std::string> out;
        for (const auto& r : w.engine_runs()) out.push_back(r.at(1));
        return out;
    }
    fs::path media_project(const std::string& recipe) {
        return w.project("M", Json{{"media", w.media("a.wav").string()}, {"recipe", recipe}});
    }
};

TEST_F(Stages, PhrasesRunAgainWithoutTheirMarkOrWithAnEmptyAnswer) {
    fs::path dir = media_project("live1");
    write_text(dir / "words.json", "{}");
    write_text(dir / "resp.txt", "x");
    ASSERT_TRUE(run_subs_job(dir, "M", JobStartMode::Full, infos, used));
    EXPECT_EQ(steps(), (std::vector<std::string>{"phrases", "job", "titles"}));
    EXPECT_EQ(used, "live1");
    Json r = read_project_json(dir);
    EXPECT_EQ(r["phrases_ok"], true);
    EXPECT_EQ(r["heuristic"], false);
    EXPECT_EQ(r["look_kind"], "live");
    EXPECT_FALSE(has_key(r, "placed")) << "a media project is never placed";
    EXPECT_TRUE(b.sent.empty());
    // An empty answer file forces the step even with the mark.
    write_text(dir / "resp.txt", "");
    cv::testing::ScopedEnv info("CV_FAKE_SUBS_INFO", "heuristic split");
    ASSERT_TRUE(run_subs_job(dir, "M", JobStartMode::Full, infos, used));
    EXPECT_EQ(steps().at(3), "phrases");
    EXPECT_EQ(read_project_json(dir)["heuristic"], true);
}

TEST_F(Stages, RestylesRunOnlyTheStyleSteps) {
    fs::path dir = media_project("fxa");
    ASSERT_TRUE(run_subs_job(dir, "M", JobStartMode::Full, infos, used));
    EXPECT_EQ(steps(), (std::vector<std::string>{"words", "phrases", "job", "render"}));
    // With job.json, an effect restyle is "restyle"; a live one only "titles".
    ASSERT_TRUE(run_subs_job(dir, "M", JobStartMode::Restyle, infos, used));
    update_project_json(dir, [](Json& r) { r["recipe"] = "live1"; });
    ASSERT_TRUE(run_subs_job(dir, "M", JobStartMode::RestyleKeepEdits, infos, used));
    EXPECT_EQ(steps(), (std::vector<std::string>{"words", "phrases", "job", "render", "restyle",
                                                 "render", "titles"}));
    EXPECT_EQ(w.engine_runs()[4].at(3), "look=pop/bounce&vfx=-&enter=none&exit=own");
    // A recipe the rule refuses counts as "base": a live look.
    update_project_json(dir, [](Json& r) { r["recipe"] = "no such style!"; });
    ASSERT_TRUE(run_subs_job(dir, "M", JobStartMode::Restyle, infos, used));
    EXPECT_EQ(used, "base");
    EXPECT_EQ(w.engine_runs().back().at(3), "base");
    // The overlay movie: the style steps and the render, the movie handed
    // over in the view's `mov`; an engine that leaves none fails "no_mov".
    size_t before = steps().size();
    ASSERT_TRUE(run_subs_job(dir, "M", JobStartMode::RenderMovie, infos, used));
    const auto after = steps();
    EXPECT_EQ(std::vector<std::string>(after.begin() + before, after.end()),
              (std::vector<std::string>{"render"}));
    EXPECT_GT(fs::file_size(dir / "out.mov"), 0u);
    cv::testing::ScopedEnv no_movie("CV_FAKE_SUBS_NO_MOV", "1");
    fs::remove(dir / "out.mov");
    EXPECT_EQ(run_subs_job(dir, "M", JobStartMode::RenderMovie, infos, used).error().code,
              "no_mov");
}

TEST_F(Stages, WithoutStylesTheBuiltInStyleFinishesTheJob) {
    fs::path dir = media_project("fxa");
    fs::remove(w.data_root / "subs" / "styles.json");
    ASSERT_TRUE(run_subs_job(dir, "M", JobStartMode::Full, infos, used));
    EXPECT_EQ(steps(), (std::vector<std::string>{"words", "phrases", "job", "render"}));
    EXPECT_EQ(w.engine_runs()[2].at(3), "look=builtin/base&vfx=-&enter=none&exit=own");
    EXPECT_EQ(read_project_json(dir)["look_kind"], "fx");
    // An engine failure ends the job where it happens.
    write_text(w.data_root / "subs" / "styles.json", "{}");
    update_project_json(dir, [](Json& r) { r.erase("look_kind"); });
    cv::testing::ScopedEnv err("CV_FAKE_SUBS_ERR", "restyle:no_look Нет стиля");
    EXPECT_EQ(run_subs_job(dir, "M", JobStartMode::Restyle, infos, used).error(),
              (JobError{"no_look", "Нет стиля"}));
    EXPECT_FALSE(has_key(read_project_json(dir), "look_kind"));
}

TEST_F(Stages, ALiveRestyleOfATimelineProjectKeepsTheEdits) {
    fs::path dir = w.project("T", timeline_record());
    update_project_json(dir, [](Json& r) { r["recipe"] = "live1"; });
    write_text(dir / "job" / "job.json", R"({"fps":25})");
    b.otherwise = live_timeline();
    ASSERT_TRUE(check_timeline_reedit(dir));  // the job's snapshot of this cut
    ASSERT_TRUE(run_subs_job(dir, "T", JobStartMode::RestyleKeepEdits, infos, used));
    EXPECT_EQ(steps(), (std::vector<std::string>{"titles"}));
    ASSERT_FALSE(b.sent.empty());
    EXPECT_EQ(b.sent.back().first, "subs_titles");
    EXPECT_EQ(b.sent.back().second["keep"], true);
    EXPECT_EQ(b.sent.back().second["tbin"], "Мои титры");
    EXPECT_EQ(w.stages("T"), (std::vector<std::string>{"titles", "place"}));
}

}  // namespace
}  // namespace cv::subs
