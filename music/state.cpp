#include "music/state.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "core/events.h"
#include "core/files.h"
#include "subs/project.h"
#include "subs/queue.h"

namespace cv::music {

namespace {

std::shared_ptr<std::mutex> project_lock(const fs::path& project) {
    static std::mutex mu;
    static std::map<std::string, std::shared_ptr<std::mutex>> locks;
    std::lock_guard lock(mu);
    auto& m = locks[project.lexically_normal().string()];
    if (!m) m = std::make_shared<std::mutex>();
    return m;
}

}  // namespace

Json read_music_state(const fs::path& project) {
    Json v = subs::read_json_file(music_folder(project) / "state.json");
    return v.is_object() ? v : Json::object();
}

void update_music_state(const fs::path& project, const std::function<void(Json&)>& change) {
    auto mu = project_lock(project);
    std::lock_guard lock(*mu);
    std::error_code ec;
    const fs::path folder = music_folder(project);
    // create_directory, not create_directories: a deleted project stays deleted.
    fs::create_directory(folder, ec);
    if (!fs::is_directory(folder, ec)) return;
    Json state = read_music_state(project);
    change(state);
    // Through state.json.tmp: a reader sees the old object or the new one.
    (void)write_file_atomic(folder / "state.json", subs::project_json_text(state));
}

void set_music_state(const fs::path& project, const std::string& id, const std::string& state) {
    update_music_state(project, [&](Json& s) { s["state"] = state; });
    emit_music_progress(id, state, 0);
}

void write_music_state(const fs::path& project, const Json& placed) {
    update_music_state(project, [&](Json& s) { s["placed"] = placed; });
}

void emit_music_progress(const std::string& id, const std::string& stage, double pct) {
    if (!subs::job_event_target_set()) return;
    Json payload = Json::object();
    payload["id"] = id;
    payload["stage"] = stage;
    payload["pct"] = std::isfinite(pct) ? Json(pct) : Json(nullptr);
    payload["text"] = "";
    emit_event("music-progress", payload);
}

}  // namespace cv::music
