// Music placement on a mock Resolve timeline through the real bridge.lua:
// frames at the timeline's rate, the earlier music taken off, a refused
// clip, another timeline, a track the user deleted.
#include "music/place.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "music/job.h"
#include "music/state.h"
#include "music/test_support.h"
#include "platform/process.h"
#include "resolve/bridge_test_support.h"
#include "resolve/folders.h"
#include "resolve/install.h"
#include "resolve/task_runner.h"
#include "subs/editor.h"
#include "subs/manage.h"
#include "subs/project.h"
#include "subs/queue.h"
#include "subs/test_support.h"
#include "testing/resolve_mock/fake_resolve.h"

namespace cv::music {
namespace {

using cv::testing::eventually;
using cv::testing::FakeResolve;
using cv::testing::write_text;

const char* kId = "Фильм — Монтаж";

Json mock_state(const std::string& voice, const Json& limits = Json::object()) {
    Json timeline = {
        {"name", "Монтаж"},
        {"uid", "UID-7"},
        {"start", 86400},
        {"end", 87400},
        {"settings", {{"timelineFrameRate", "25"}}},
        {"audio",
         Json::array(
             {{{"name", "Dialog"},
               {"items", Json::array({{{"clip", "v"}, {"start", 86400}, {"duration", 250}}})}}})}};
    Json other = {
        {"name", "Другой"}, {"uid", "UID-8"}, {"settings", {{"timelineFrameRate", "25"}}}};
    return {{"limits", limits},
            {"project",
             {{"name", "Фильм"},
              {"current_timeline", 1},
              {"media_pool",
               {{"root", {{"clips", Json::array({{{"id", "v"}, {"path", voice}, {"fps", 25}}})}}}}},
              {"timelines", Json::array({timeline, other})}}}};
}

// The outside review's timeline: 25 fps from frame 90000 to 90250, the
// user's video on V1 and a still on V2, the voice cut in two on A1 and an
// ambience track on A2. Its end follows the last item, as Resolve's does.
Json review_state(const std::string& voice, const std::string& picture) {
    Json video = Json::array(
        {{{"items", Json::array({{{"clip", "cam"}, {"start", 90000}, {"duration", 250}}})}},
         {{"items", Json::array({{{"clip", "still"}, {"start", 90050}, {"duration", 75}}})}}});
    Json audio = Json::array(
        {{{"name", "Dialog"},
          {"items",
           Json::array(
               {{{"clip", "v"}, {"start", 90000}, {"duration", 125}},
                {{"clip", "v"}, {"start", 90125}, {"duration", 125}, {"source_start", 175}}})}},
         {{"name", "Ambience"},
          {"items", Json::array({{{"clip", "amb"}, {"start", 90000}, {"duration", 250}}})}}});
    Json timeline = {{"name", "Монтаж"},
                     {"uid", "UID-7"},
                     {"start", 90000},
                     {"end", 90250},
                     {"settings", {{"timelineFrameRate", "25"}}},
                     {"video", video},
                     {"audio", audio}};
    Json clips = Json::array({{{"id", "v"}, {"path", voice}, {"fps", 25}},
                              {{"id", "cam"}, {"path", picture}, {"fps", 25}},
                              {{"id", "still"}, {"path", picture + ".png"}, {"fps", 25}},
                              {{"id", "amb"}, {"path", voice + ".amb.wav"}, {"fps", 25}}});
    return {{"limits", {{"end_grows", true}, {"import_fps", 25}}},
            {"project",
             {{"name", "Фильм"},
              {"current_timeline", 1},
              {"media_pool", {{"root", {{"clips", clips}}}}},
              {"timelines", Json::array({timeline})}}}};
}

struct PlaceOnTimeline : ::testing::Test {
    std::unique_ptr<FakeResolve> fake;
    std::unique_ptr<testing::MusicWorld> w;
    fs::path dir, voice;

    void SetUp() override {
        fake = std::make_unique<FakeResolve>(Json::object());
        w = std::make_unique<testing::MusicWorld>();
        voice = w->subs.media("voice.wav");
        start_bridge(mock_state(voice.string()));
        dir = w->timeline_project(kId);
    }
    void TearDown() override {
        w.reset();
        fake.reset();
        resolve::set_runner_limits_for_tests(resolve::RunnerLimits{});
    }
    void start_bridge(const Json& state) {
        fake->write_state(state);
        resolve::testing::relax_kick_limits();
        resolve::testing::start_resolve_with_bridge(*fake);
    }
    void restart_with(const Json& state) {
        write_text(fake->bridge_dir / "stop.txt", "");
        ASSERT_TRUE(eventually([&] { return !fs::exists(fake->bridge_dir / "stop.txt"); }));
        ASSERT_TRUE(eventually([&] {
            return !fake->children.empty() && platform::try_wait_process(fake->children.back());
        }));
        fake->write_state(state);
        write_text(fake->bridge_dir / "heartbeat.txt", "0");
        resolve::testing::run_bridge_inside(*fake);
    }
    // Clips the fitting engine would leave: (start, len) in seconds.
    void fitted(const std::vector<std::pair<double, double>>& clips) {
        std::string tsv = "path\tstart\tlen\tn\n";
        int i = 0;
        for (auto [start, len] : clips) {
            fs::path f = dir / "music" / "clips" / (std::to_string(++i) + ".wav");
            write_text(f, "RIFF");
            tsv += f.string() + "\t" + std::to_string(start) + "\t" + std::to_string(len) + "\t1\n";
        }
        write_text(dir / "music" / "clips.tsv", tsv);
    }
    // (track name, record frame, duration) of every clip on an audio track
    // other than the dialogue; the mock cuts a clip to its file's length.
    std::vector<std::tuple<std::string, int, int>> music_items(int timeline = 0) {
        std::vector<std::tuple<std::string, int, int>> out;
        const Json state = fake->state();
        for (const auto& t : state["project"]["timelines"][timeline]["audio"]) {
            if (t.value("name", "") == "Dialog") continue;
            for (const auto& it : t.value("items", Json::array()))
                out.emplace_back(t.value("name", ""), it["start"].get<int>(),
                                 it["duration"].get<int>());
        }
        return out;
    }
};

TEST_F(PlaceOnTimeline, PlacesAtTimelineFramesAndReplacesItsEarlierMusic) {
    fitted({{0.5, 0.01}, {2, 3}});
    auto r = music_place(kId);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["placed"].dump(), R"(["Музыка"])");
    EXPECT_EQ((*r)["clips"].size(), 2u);
    using Item = std::tuple<std::string, int, int>;
    EXPECT_EQ(music_items(), (std::vector<Item>{{"Музыка", 86413, 1}, {"Музыка", 86450, 72}}));
    EXPECT_EQ(read_music_state(dir)["placed"].dump(), R"(["Музыка"])");

    // Again: the first placement's clips come off, nothing is left over.
    fitted({{1, 2}});
    r = music_place(kId);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(music_items(), (std::vector<Item>{{"Музыка", 86425, 48}}));

    auto u = music_unplace(kId);
    ASSERT_TRUE(u) << u.error();
    EXPECT_TRUE(music_items().empty());
    EXPECT_FALSE((*u).contains("placed"));
    EXPECT_FALSE(read_music_state(dir).contains("placed"));
}

// Clips that all begin at or past the end of the user's cut (10 s here)
// place nothing, and the music already on the timeline stays there.
TEST_F(PlaceOnTimeline, NothingBeforeTheEndLeavesTheEarlierMusicOn) {
    fitted({{2, 3}});
    ASSERT_TRUE(music_place(kId));
    const auto before = music_items();
    ASSERT_EQ(before.size(), 1u);
    fitted({{10, 2}, {12, 3}});
    auto r = music_place(kId);
    ASSERT_FALSE(r) << r->dump();
    EXPECT_EQ(r.error(), "no_out");
    EXPECT_EQ(music_items(), before);
    EXPECT_EQ(read_music_state(dir)["placed"].dump(), R"(["Музыка"])");
}

TEST_F(PlaceOnTimeline, ARefusedClipTakesTheRestOffAgain) {
    restart_with(mock_state(voice.string(), Json{{"refuse_record_frames", Json::array({86450})}}));
    fitted({{0, 1}, {2, 1}});
    update_music_state(dir, [](Json& s) { s["placed"] = Json::array({"Музыка"}); });
    auto r = music_place(kId);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "place");
    EXPECT_TRUE(music_items().empty()) << "never half the music";
}

TEST_F(PlaceOnTimeline, RefusalsBeforeTheBridge) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* error;
    } cases[] = {
        {"no clips", [&] { fs::remove(dir / "music" / "clips.tsv"); }, "no_out"},
        {"media project",
         [&] {
             fitted({{0, 1}});
             subs::update_project_json(dir, [](Json& p) { p["kind"] = "media"; });
         },
         "no_timeline"},
    };
    for (const auto& c : cases) {
        c.prepare();
        auto r = music_place(kId);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
    EXPECT_EQ(music_place("../x").error(), "bad_id");
    EXPECT_EQ(music_place("нет").error(), "gone");
}

TEST_F(PlaceOnTimeline, AnotherTimelineOpenIsNeitherPlacedNorEmptied) {
    fitted({{0, 1}});
    ASSERT_TRUE(music_place(kId));
    Json other = mock_state(voice.string());
    other["project"]["current_timeline"] = 2;
    // The other timeline has a same-named track with the program's clip on it.
    other["project"]["timelines"][1]["audio"] = fake->state()["project"]["timelines"][0]["audio"];
    restart_with(other);
    EXPECT_EQ(music_place(kId).error(), "other_timeline");
    EXPECT_EQ(music_unplace(kId).error(), "other_timeline");
    EXPECT_EQ(music_items(1).size(), 1u);
}

TEST_F(PlaceOnTimeline, ATrackTheUserDeletedCountsAsRemoved) {
    fitted({{0, 1}});
    update_music_state(dir, [](Json& s) { s["placed"] = Json::array({"Музыка старая", 3}); });
    auto r = music_place(kId);
    ASSERT_TRUE(r) << r.error();
    auto u = music_unplace(kId);
    ASSERT_TRUE(u) << u.error();
    update_music_state(dir, [](Json& s) { s["placed"] = Json::array({"Нет такой"}); });
    u = music_unplace(kId);
    ASSERT_TRUE(u) << u.error();
    EXPECT_FALSE(read_music_state(dir).contains("placed"));
}

// Subtitles and music of one project share its timeline snapshot: a job of
// either refreshes it after a re-cut, and the other's output, made from the
// old cut, must not go on as if it fitted the new one.
TEST_F(PlaceOnTimeline, AfterARecutTheOtherJobsOutputIsNotPlaced) {
    w->subs.write_styles();
    subs::update_project_json(dir, [](Json& p) { p["recipe"] = "fxa"; });
    auto subs_job = [&] {
        subs::start_subs_queue(kId, subs::JobStartMode::Full);
        subs::wait_queue_idle_for_tests();
        return subs::read_project_json(dir);
    };
    auto music_job = [&] {
        music_enqueue(kId, true);
        wait_music_idle_for_tests();
        return read_music_state(dir);
    };
    auto recut = [&](int at) {
        Json state = fake->state();
        ASSERT_EQ(state["project"]["timelines"][0]["audio"][0]["name"], "Dialog");
        state["project"]["timelines"][0]["audio"][0]["items"][0]["start"] = at;
        restart_with(state);
    };
    ASSERT_EQ(subs_job()["state"], "done");
    ASSERT_EQ(music_job()["state"], "done");
    ASSERT_TRUE(music_place(kId));
    const auto music_before = music_items();

    // Re-cut, subtitles again: they fit the new cut and go on, the music
    // fitted to the old one does not, however often it is asked.
    recut(86425);
    Json r = subs_job();
    ASSERT_EQ(r["state"], "done") << r.dump();
    EXPECT_EQ(r["place_err"], "");
    for (int i = 0; i < 2; ++i) {
        auto placed = music_place(kId);
        ASSERT_FALSE(placed) << placed->dump();
        EXPECT_EQ(placed.error(), "reedit");
    }
    EXPECT_EQ(music_items(), music_before) << "the old music is left as it was";

    // The other way round: music again after a second re-cut, then the
    // subtitles made from the first re-cut are refused, the record untouched.
    recut(86450);
    ASSERT_EQ(music_job()["state"], "done");
    const Json record_before = subs::read_project_json(dir);
    auto subs_placed = subs::place_subs_project(kId);
    ASSERT_FALSE(subs_placed) << subs_placed->dump();
    EXPECT_EQ(subs_placed.error(), "reedit");
    EXPECT_EQ(subs::read_project_json(dir), record_before);
    auto placed = music_place(kId);
    ASSERT_TRUE(placed) << placed.error();
    EXPECT_FALSE(music_items().empty());

    // Subtitles made again from this cut go on, by the job and on request.
    r = subs_job();
    EXPECT_EQ(r["place_err"], "") << r.dump();
    auto again = subs::place_subs_project(kId);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["place_err"], "");
}

// Music, then subtitles, then music again on the review's timeline: every
// placement goes on, nothing reaches past the timeline's end, and the
// program's own clips never count as a re-cut, not even one an earlier
// version left past the end. Then an edit in the subtitle editor puts the
// overlay clips on again, as clips.
TEST_F(PlaceOnTimeline, OwnPlacementsNeverCountAsARecut) {
    restart_with(review_state(voice.string(), w->subs.media("cam.mov").string()));
    w->subs.write_styles();
    subs::update_project_json(dir, [](Json& p) { p["recipe"] = "fxa"; });
    subs::start_subs_queue(kId, subs::JobStartMode::Full);
    subs::wait_queue_idle_for_tests();
    Json record = subs::read_project_json(dir);
    ASSERT_EQ(record["state"], "done") << record.dump();
    ASSERT_EQ(record["place_err"], "") << record.dump();
    const std::string subs_track = record["placed"];

    auto timeline = [&] { return fake->state()["project"]["timelines"][0]; };
    auto last_end = [&] {
        int last = 0;
        const Json tl = timeline();
        for (const char* kind : {"video", "audio"})
            for (const auto& t : tl[kind])
                for (const auto& it : t.value("items", Json::array()))
                    last = std::max(last, it["start"].get<int>() + it["duration"].get<int>());
        return last;
    };
    auto subs_items = [&] {
        const Json tl = timeline();
        for (const auto& t : tl["video"])
            if (t.value("name", "") == subs_track) return t["items"].size();
        return size_t{0};
    };
    // Two sections, the first overlapping the second by its crossfade; 4.5 s
    // is frame 112.5, 10 s the timeline's end.
    fitted({{0, 5.5}, {4.5, 5.5}});
    for (int round = 0; round < 2; ++round) {
        auto m = music_place(kId);
        ASSERT_TRUE(m) << round << ": " << m.error();
        EXPECT_EQ(last_end(), 90250) << round;
        EXPECT_EQ(timeline()["end"], 90250) << round;
        if (round == 1) break;
        auto s = subs::place_subs_project(kId);
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ((*s)["place_err"], "");
        EXPECT_EQ(subs_items(), 2u);
    }
    using Item = std::tuple<std::string, int, int>;
    std::vector<Item> music;
    const Json tl = timeline();
    for (const auto& t : tl["audio"])
        if (t.value("name", "").starts_with("Музыка"))
            for (const auto& it : t["items"])
                music.emplace_back(t["name"], it["start"].get<int>(), it["duration"].get<int>());
    std::sort(music.begin(), music.end(),
              [](const Item& a, const Item& b) { return std::get<1>(a) < std::get<1>(b); });
    EXPECT_EQ(music, (std::vector<Item>{{"Музыка", 90000, 138}, {"Музыка 2", 90113, 137}}))
        << "the start and the end are rounded: the last clip ends with the timeline";

    // Music an earlier version laid one frame past the end lengthened the
    // timeline; the user's cut is what it was.
    Json state = fake->state();
    for (auto& t : state["project"]["timelines"][0]["audio"])
        for (auto& it : t["items"])
            if (it["start"] == 90113) it["duration"] = 138;
    state["project"]["timelines"][0]["end"] = 90251;
    restart_with(state);
    auto s = subs::place_subs_project(kId);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ((*s)["place_err"], "");
    ASSERT_TRUE(music_place(kId));
    EXPECT_TRUE(fs::exists(dir / "words.json")) << "no re-cut: the words stay";

    // The editor's applied edit: the overlay clips go on again as clips.
    fs::copy_file(subs::testing::source_dir() / "testing" / "fake_helper" / "lbhelper_editor.py",
                  w->subs.helper_dir / "lbhelper_editor.py");
    subs::EditorLimits lim;
    lim.follow_every = std::chrono::milliseconds(50);
    lim.follower_min = std::chrono::milliseconds(100);
    subs::set_editor_limits_for_tests(lim);
    auto opened = subs::open_subs_editor(kId);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(subs::subs_edit_api(kId, "/api/apply",
                                    Json{{"phrases", {{{"i", 0}, {"text", "Привет!"}}}}}));
    ASSERT_TRUE(eventually([&] {
        for (const auto& e : w->subs.events(kId))
            if (e.stage == "done" && e.text == "edit") return true;
        return false;
    }));
    record = subs::read_project_json(dir);
    EXPECT_EQ(record["place_err"], "") << record.dump();
    EXPECT_EQ(record["placed"], subs_track);
    EXPECT_EQ(subs_items(), 2u);
    subs::stop_subs_editors();
    subs::set_editor_limits_for_tests(subs::EditorLimits{});
}

}  // namespace
}  // namespace cv::music
