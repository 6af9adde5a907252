// Whole subtitle jobs on a mock Resolve timeline, the real bridge.lua and
// the fake helper: the stages in order, titles with their fonts, overlay
// clips, a re-cut timeline, another timeline open.
#include <gtest/gtest.h>

#include "subs/manage.h"
#include "subs/project.h"
#include "subs/queue.h"
#include "subs/test_support.h"

namespace cv::subs {
namespace {

using cv::testing::read_text;
using testing::SubsWorld;

Json mock_state(const std::string& media, int second_start = 86525) {
    Json audio_items = Json::array(
        {{{"clip", "v"}, {"start", 86400}, {"duration", 125}},
         {{"clip", "v"}, {"start", second_start}, {"duration", 125}, {"source_start", 250}}});
    Json timeline = {{"name", "Монтаж"},
                     {"uid", "UID-7"},
                     {"start", 86400},
                     {"end", 86650},
                     {"settings",
                      {{"timelineFrameRate", "25"},
                       {"timelineResolutionWidth", "1920"},
                       {"timelineResolutionHeight", "1080"}}},
                     {"audio", Json::array({{{"name", "Dialog"}, {"items", audio_items}}})}};
    Json other = {
        {"name", "Другой"}, {"uid", "UID-8"}, {"settings", {{"timelineFrameRate", "25"}}}};
    Json tpl = testing::bold_title_template();
    return {{"project",
             {{"name", "Фильм"},
              {"current_timeline", 1},
              {"media_pool",
               {{"root",
                 {{"clips", Json::array({{{"id", "v"}, {"path", media}, {"fps", 25}}})},
                  {"folders",
                   Json::array({{{"name", "Мои титры"}, {"clips", Json::array({tpl})}}})}}}}},
              {"timelines", Json::array({timeline, other})}}}};
}

Json timeline_record(const std::string& recipe) {
    return Json{{"kind", "timeline"}, {"project", "Фильм"}, {"timeline", "Монтаж"},
                {"name", "Монтаж"},   {"created", 1},       {"recipe", recipe},
                {"state", "new"},     {"media", ""}};
}

struct JobOnTimeline : testing::SubsOnResolve {
    Json initial_state(const std::string& m) const override { return mock_state(m); }
    Json timeline(int index) { return fake->state()["project"]["timelines"][index]; }
    Json run(const std::string& id, JobStartMode mode) {
        start_subs_queue(id, mode);
        wait_queue_idle_for_tests();
        return read_project_json(w->projects() / id);
    }
    std::vector<std::string> steps() {
        std::vector<std::string> out;
        for (const auto& r : w->engine_runs()) out.push_back(r.at(1));
        return out;
    }
};

TEST_F(JobOnTimeline, LiveStylePlacesOneTitlePerPhraseWithItsFonts) {
    cv::testing::ScopedEnv fps("CV_FAKE_SUBS_FPS", "30");
    fs::path dir = w->project("Фильм — Монтаж", timeline_record("live1"));
    Json r = run("Фильм — Монтаж", JobStartMode::Full);
    EXPECT_EQ(r["state"], "done") << r.dump();
    EXPECT_EQ(r["look_kind"], "live");
    EXPECT_EQ(r["placed"], "Субтитры");
    EXPECT_EQ(r["place_err"], "");
    EXPECT_EQ(r["phrases_ok"], true);
    EXPECT_EQ(w->stages("Фильм — Монтаж"),
              (std::vector<std::string>{"queue", "words", "decode", "asr", "phrases", "titles",
                                        "place", "done", "done"}));
    EXPECT_EQ(steps(), (std::vector<std::string>{"words", "phrases", "job", "titles"}));
    EXPECT_EQ(read_text(dir / "segments.tsv"),
              media.string() + "\t0\t5\t0\n" + media.string() + "\t10\t15\t5\n");
    auto words = w->engine_runs()[0];
    EXPECT_EQ(
        std::vector<std::string>(words.begin() + 4, words.begin() + 12),
        (std::vector<std::string>{"--dur", "10", "--w", "1920", "--h", "1080", "--fps", "25"}));

    // Titles counted at 30 fps land at 25: frame 31 becomes 26, one frame stays one.
    Json track, tl = timeline(0);
    for (const auto& t : tl["video"])
        if (t["name"] == "Субтитры") track = t;
    ASSERT_EQ(track["items"].size(), 2u) << timeline(0)["video"].dump();
    EXPECT_EQ(track["items"][0]["start"], 86400);
    EXPECT_EQ(track["items"][1]["start"], 86426);
    std::string font = (w->tmp / "share" / "fonts" / "Corvanta Субтитры" / "Inter.ttf").string();
    EXPECT_EQ(read_text(font), "font bytes");
    EXPECT_NE(fake->state()["fusion"]["fonts"].dump().find("Inter.ttf"), std::string::npos)
        << fake->state()["fusion"].dump();
}

TEST_F(JobOnTimeline, EffectStylePlacesClipsAndARecutTranscribesAgain) {
    cv::testing::ScopedEnv fps("CV_FAKE_SUBS_FPS", "50");
    fs::path dir = w->project("P", timeline_record("fxa"));
    Json r = run("P", JobStartMode::Full);
    EXPECT_EQ(r["state"], "done") << r.dump();
    EXPECT_EQ(r["look_kind"], "fx");
    EXPECT_EQ(r["lost_edits"], 0);
    EXPECT_EQ(steps(), (std::vector<std::string>{"words", "phrases", "job", "render"}));
    EXPECT_EQ(w->engine_runs()[2].at(3), "look=pop/bounce&vfx=-&enter=none&exit=own");
    std::string placed = r["placed"];
    Json track, tl = timeline(0);
    for (const auto& t : tl["video"])
        if (t["name"] == placed) track = t;
    ASSERT_EQ(track["items"].size(), 2u) << timeline(0).dump();
    // 50 fps clips on the 25 fps timeline: 0/50 -> 0/25, 100/25 -> 50/13.
    EXPECT_EQ(track["items"][0]["start"], 86400);
    EXPECT_EQ(track["items"][0]["duration"], 25);
    EXPECT_EQ(track["items"][1]["start"], 86450);
    EXPECT_EQ(track["items"][1]["duration"], 13);

    // The editor moves the second clip by a frame: the words go and come again.
    Json state = fake->state();
    state["project"]["timelines"][0]["audio"][0]["items"][1]["start"] = 86526;
    restart_with(state);
    // The old cut's clips never go onto the new cut: placing answers
    // "reedit" (every time, not only the first) and a restyle places nothing.
    const Json video_before = timeline(0)["video"];
    for (int i = 0; i < 2; ++i) {
        auto placed = place_subs_project("P");
        ASSERT_FALSE(placed) << placed->dump();
        EXPECT_EQ(placed.error(), "reedit");
    }
    EXPECT_FALSE(fs::exists(dir / "words.json")) << "the next job transcribes again";
    r = run("P", JobStartMode::Restyle);
    EXPECT_EQ(r["place_err"], "reedit");
    EXPECT_EQ(timeline(0)["video"], video_before);
    r = run("P", JobStartMode::Full);
    EXPECT_EQ(r["state"], "done");
    EXPECT_EQ(r["place_err"], "");
    EXPECT_EQ(steps(), (std::vector<std::string>{"words", "phrases", "job", "render", "restyle",
                                                 "render", "words", "phrases", "job", "render"}));
    EXPECT_NE(read_text(dir / "segments.tsv").find("\t5.04\n"), std::string::npos);
}

TEST_F(JobOnTimeline, WithAnotherTimelineOpenARestyleChangesNothingThere) {
    fs::path dir = w->project("P", timeline_record("live1"));
    ASSERT_EQ(run("P", JobStartMode::Full)["state"], "done");
    Json state = fake->state();
    state["project"]["current_timeline"] = 2;
    restart_with(state);
    Json other_before = timeline(1);
    update_project_json(dir, [](Json& r) { r["recipe"] = "fxa"; });
    Json r = run("P", JobStartMode::Restyle);
    EXPECT_EQ(r["place_err"], "other_timeline");
    EXPECT_EQ(r["placed"], "Субтитры");
    EXPECT_EQ(timeline(1), other_before);
    // A full run stops before any engine step.
    size_t runs = w->engine_runs().size();
    r = run("P", JobStartMode::Full);
    EXPECT_EQ(r["state"], "error");
    EXPECT_EQ(r["err"], "other_timeline");
    EXPECT_EQ(w->engine_runs().size(), runs);
}

}  // namespace
}  // namespace cv::subs
