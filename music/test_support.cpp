#include "music/test_support.h"

#include <cstdlib>

#include "core/config.h"
#include "core/events.h"
#include "core/text.h"
#include "music/job.h"
#include "music/plan.h"
#include "music/state.h"
#include "subs/project.h"
#include "testing/fake_service/api_base.h"

namespace cv::music::testing {

using subs::testing::source_dir;

MusicWorld::MusicWorld() {
    fs::create_directories(subs.helper_dir / "_internal" / "music");
    cv::testing::write_text(subs.helper_dir / "_internal" / "music" / "cvmusic.py", "# fake\n");
    fs::copy_file(source_dir() / "testing" / "fake_helper" / "lbhelper_music.py",
                  subs.helper_dir / "lbhelper_music.py", fs::copy_options::overwrite_existing);
    // The program's own fitting engine only where a test asks for it.
    set_own_fitting_engine_for_tests(false);
    engine_log = subs.tmp / "music_runs.txt";
    env.set("CV_FAKE_MUSIC_LOG", engine_log.string());
    for (const char* k : {"CV_FAKE_MUSIC_MODE", "CV_FAKE_MUSIC_ERR", "CV_FAKE_MUSIC_PID",
                          "CV_MUSIC_PY", "CV_MUSIC_SCRIPT"})
        env.set(k, std::nullopt);
    if (!fake::serve_as_api_base(service, env)) std::abort();
    update_config([](Config& c) { c.license_token = "tok-music"; });
    // The cloud mirror: any name is there (tests that want a failure say so).
    set_cloud_download_for_tests([this](const std::string& file) -> Result<std::string> {
        return subs.media("mirror/" + file).string();
    });
    set_event_sink([this](std::string_view name, const Json& payload, std::string_view) {
        std::lock_guard lock(mu);
        if (name == "music-progress") music_events.push_back(payload);
        if (name == "subs-progress") subs.recorded.emplace_back(std::string(name), payload);
    });
}

MusicWorld::~MusicWorld() {
    wait_music_idle_for_tests();
    set_cloud_download_for_tests(nullptr);
    set_engine_silence_limit_for_tests(std::chrono::minutes(10));
    set_own_fitting_engine_for_tests(true);
    service.stop();
}

fs::path MusicWorld::media_project(const std::string& id, double seconds) {
    fs::path media = subs.media(id + ".wav");
    fs::path dir = subs.project(id, Json{{"media", media.string()},
                                         {"name", id},
                                         {"created", 1},
                                         {"recipe", ""},
                                         {"state", "done"}});
    Json words = Json{{"words", Json::array({{{"t", 0.5}, {"e", 0.9}, {"w", "Привет"}},
                                             {{"t", 1.0}, {"e", 1.6}, {"w", "мир."}},
                                             {{"t", 40.0}, {"e", 41.0}, {"w", "Дальше"}}})},
                      {"lang", "ru"},
                      {"dur", seconds}};
    cv::testing::write_text(dir / "words.json", json::dump(words));
    return dir;
}

fs::path MusicWorld::timeline_project(const std::string& id) {
    return subs.project(id, Json{{"kind", "timeline"},
                                 {"project", "Фильм"},
                                 {"timeline", "Монтаж"},
                                 {"name", "Монтаж"},
                                 {"created", 1},
                                 {"state", "done"},
                                 {"media", ""}});
}

Json MusicWorld::own_tracks(int count) {
    Json own = Json::array();
    for (int i = 1; i <= count; ++i) {
        fs::path f = subs.media("own" + std::to_string(i) + ".mp3", "mp3 bytes");
        own.push_back(Json{{"id", i},
                           {"path", f.string()},
                           {"name", "Трек " + std::to_string(i)},
                           {"folder", "media"},
                           {"dur", 120},
                           {"tags", "calm, 90 bpm"}});
    }
    return own;
}

Json MusicWorld::state(const std::string& id) const {
    return read_music_state(subs::projects_dir() / id);
}

std::vector<Json> MusicWorld::payloads(const std::string& id) const {
    std::lock_guard lock(mu);
    std::vector<Json> out;
    for (const auto& p : music_events)
        if (p["id"] == id) out.push_back(p);
    return out;
}

std::vector<std::string> MusicWorld::stages(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& p : payloads(id)) {
        std::string s = p["stage"].get<std::string>();
        if (out.empty() || out.back() != s) out.push_back(s);
    }
    return out;
}

std::vector<std::vector<std::string>> MusicWorld::engine_runs() const {
    return subs::testing::logged_runs(engine_log);
}

}  // namespace cv::music::testing
