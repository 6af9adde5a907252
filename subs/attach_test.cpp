// The screen's project commands on a mock Resolve with the real bridge.lua:
// attaching the open timeline, finding its project, placing while a job
// runs or another timeline is open, and removing the subtitles again.
#include <gtest/gtest.h>

#include "subs/manage.h"
#include "subs/project.h"
#include "subs/queue.h"
#include "subs/test_support.h"

namespace cv::subs {
namespace {

using cv::testing::read_text;
using cv::testing::write_text;
using testing::SubsWorld;

// "Фильм" with the timeline "Монтаж" (one dialogue clip) open and "Другой",
// which already has a track named "Субтитры" holding one of the program's
// own clips.
Json mock_state(const std::string& media, int current = 1) {
    Json audio = Json::array({{{"clip", "v"}, {"start", 86400}, {"duration", 250}}});
    Json timeline = {{"name", "Монтаж"},
                     {"uid", "UID-7"},
                     {"start", 86400},
                     {"end", 86650},
                     {"settings", {{"timelineFrameRate", "25"}}},
                     {"audio", Json::array({{{"name", "Dialog"}, {"items", audio}}})}};
    Json other = {
        {"name", "Другой"},
        {"uid", "UID-8"},
        {"start", 86400},
        {"end", 86650},
        {"settings", {{"timelineFrameRate", "25"}}},
        {"video",
         Json::array(
             {{{"name", "Субтитры"},
               {"items", Json::array({{{"clip", "own"}, {"start", 86400}, {"duration", 25}}})}}})}};
    Json tpl = testing::bold_title_template();
    return {{"project",
             {{"name", "Фильм"},
              {"current_timeline", current},
              {"media_pool",
               {{"root",
                 {{"clips", Json::array({{{"id", "v"}, {"path", media}, {"fps", 25}}})},
                  {"folders",
                   Json::array({{{"name", "Мои титры"}, {"clips", Json::array({tpl})}},
                                {{"name", "Corvanta Люмбрук"},
                                 {"clips", Json::array({{{"id", "own"},
                                                         {"path", media + ".own.mov"}}})}}})}}}}},
              {"timelines", Json::array({timeline, other})}}}};
}

struct OnTimeline : testing::SubsOnResolve {
    Json initial_state(const std::string& m) const override { return mock_state(m); }
    void open_timeline(int index) {
        Json state = fake->state();
        state["project"]["current_timeline"] = index;
        restart_with(state);
    }
    Json track(int timeline, const std::string& name) {
        const Json state = fake->state();
        for (const auto& t : state["project"]["timelines"][timeline]["video"])
            if (t["name"] == name) return t;
        return nullptr;
    }
};

TEST_F(OnTimeline, AttachMakesTheProjectOnceAndTheLookupFindsIt) {
    Json before = lookup_timeline_project();
    EXPECT_EQ(before["ok"], true) << before.dump();
    EXPECT_EQ(before["id"], "Фильм — Монтаж");
    EXPECT_TRUE(before["proj"].is_null());
    EXPECT_FALSE(fs::exists(w->projects()));

    auto made = attach_timeline_project();
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ((*made)["id"], "Фильм — Монтаж");
    EXPECT_EQ((*made)["kind"], "timeline");
    EXPECT_EQ((*made)["state"], "new");
    fs::path dir = w->projects() / "Фильм — Монтаж";
    Json record = read_project_json(dir);
    std::vector<std::string> keys;
    for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "project", "timeline", "name", "created",
                                              "recipe", "state", "media"}));
    Json snapshot = read_json_file(dir / "timeline.json");
    EXPECT_EQ(snapshot["uid"], "UID-7");
    EXPECT_EQ(snapshot["segments"][0]["path"], media.string());
    EXPECT_TRUE(snapshot["segments"][0].contains("at"));

    // Again: the same record; the snapshot of the first call stays.
    write_text(dir / "timeline.json", "{\"kept\":true}");
    auto again = attach_timeline_project();
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["created"], (*made)["created"]);
    EXPECT_EQ(read_text(dir / "timeline.json"), "{\"kept\":true}");

    Json after = lookup_timeline_project();
    EXPECT_EQ(after["proj"]["id"], "Фильм — Монтаж");
    keys.clear();
    for (auto it = after.begin(); it != after.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "tl", "id", "proj"}));
}

TEST_F(OnTimeline, PlaceAndRemoveOnTheProjectsOwnTimelineOnly) {
    auto made = attach_timeline_project();
    ASSERT_TRUE(made) << made.error();
    const std::string id = (*made)["id"];
    fs::path dir = w->projects() / id;
    EXPECT_EQ(place_subs_project(id).error(), "no_out");
    update_project_json(dir, [](Json& r) { r["recipe"] = "live1"; });
    start_subs_queue(id, JobStartMode::Full);
    wait_queue_idle_for_tests();
    ASSERT_EQ(read_project_json(dir)["state"], "done") << read_project_json(dir).dump();
    ASSERT_EQ(read_project_json(dir)["placed"], "Субтитры");
    ASSERT_EQ(track(0, "Субтитры")["items"].size(), 2u);

    // While its job waits or runs the project is not placed.
    {
        std::unique_lock hold(job_lock());
        start_subs_queue(id, JobStartMode::Restyle);
        EXPECT_EQ(place_subs_project(id).error(), "busy");
    }
    wait_queue_idle_for_tests();

    auto off = unplace_subs_project(id);
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ((*off)["placed"], "");
    EXPECT_TRUE(track(0, "Субтитры")["items"].empty()) << track(0, "Субтитры").dump();

    auto on = place_subs_project(id);
    ASSERT_TRUE(on) << on.error();
    EXPECT_EQ((*on)["placed"], "Субтитры");
    EXPECT_EQ((*on)["place_err"], "");
    EXPECT_EQ(track(0, "Субтитры")["items"].size(), 2u);

    // Another timeline open: neither placing nor removing touches it.
    open_timeline(2);
    Json other_before = track(1, "Субтитры");
    EXPECT_EQ(place_subs_project(id).error(), "other_timeline");
    EXPECT_EQ(unplace_subs_project(id).error(), "other_timeline");
    EXPECT_EQ(track(1, "Субтитры"), other_before);
    EXPECT_EQ(read_project_json(dir)["placed"], "Субтитры");

    // Never placed: nothing to ask the bridge, `placed` is written empty.
    update_project_json(dir, [](Json& r) { r["placed"] = ""; });
    auto none = unplace_subs_project(id);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(track(1, "Субтитры"), other_before);
}

}  // namespace
}  // namespace cv::subs
