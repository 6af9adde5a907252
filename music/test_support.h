#pragma once
// The music suites' world: the subtitle world (temporary home, fake helper)
// with the fake fitting engine beside it, the fake web service as the
// service base with an account signed in, and both job events recorded.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "subs/test_support.h"
#include "testing/fake_service/fake_service.h"

namespace cv::music::testing {

namespace fs = std::filesystem;

struct MusicWorld {
    subs::testing::SubsWorld subs;
    cv::testing::ScopedEnv env;
    fake::FakeService service;
    fs::path engine_log;

    MusicWorld();
    ~MusicWorld();

    // A media project (its media a real file) with words.json.
    fs::path media_project(const std::string& id, double seconds = 70);
    // A project of the timeline "Монтаж" of the Resolve project "Фильм".
    fs::path timeline_project(const std::string& id);
    // The user's own tracks, entries as the front end makes them.
    Json own_tracks(int count);

    Json state(const std::string& id) const;
    // The "music-progress" stages of a project, repeats of a stage folded.
    std::vector<std::string> stages(const std::string& id) const;
    std::vector<Json> payloads(const std::string& id) const;
    // The fitting engine's runs: its arguments and environment lines.
    std::vector<std::vector<std::string>> engine_runs() const;

    mutable std::mutex mu;
    std::vector<Json> music_events;
};

}  // namespace cv::music::testing
