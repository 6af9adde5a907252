#include "music/place.h"

#include <cmath>

#include "core/log.h"
#include "music/job.h"
#include "music/snapshot.h"
#include "music/state.h"
#include "subs/bridge.h"
#include "subs/project.h"
#include "subs/timeline.h"

namespace cv::music {

namespace {

std::vector<std::string> placed_names(const fs::path& dir) {
    std::vector<std::string> names;
    Json s = read_music_state(dir);
    const Json* p = subs::member(s, "placed");
    if (p && p->is_array())
        for (const Json& v : *p)
            if (v.is_string()) names.push_back(v.get<std::string>());
    return names;
}

Result<Json> remove_track(const std::string& name) {
    Json args = Json::object();
    args["track"] = name;
    return subs::run_subs_bridge_op("audio_remove", args);
}

Json frames_of(double v) {
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}

}  // namespace

Json build_place_clips(const std::vector<Json>& clips, double fps, std::optional<double> end) {
    Json out = Json::array();
    for (const Json& c : clips) {
        const Json* start = subs::member(c, "start");
        const Json* len = subs::member(c, "len");
        double x = start && start->is_number() ? start->get<double>() : 0;
        double y = len && len->is_number() ? len->get<double>() : 0;
        auto span = subs::timeline_span(x, y, fps, end);
        if (!span) continue;
        Json o = Json::object();
        const Json* path = subs::member(c, "path");
        o["file"] = path ? *path : Json(nullptr);
        o["frame"] = frames_of(span->frame);
        o["frames"] = frames_of(span->frames);
        out.push_back(std::move(o));
    }
    return out;
}

Json placed_from_reply(const Json& data) {
    Json out = Json::array();
    if (!data.is_object()) return out;
    const Json* tracks = subs::member(data, "tracks");
    if (tracks && tracks->is_array()) {
        for (const Json& t : *tracks) {
            if (t.is_object()) {
                if (const Json* v = subs::member(t, "track")) out.push_back(*v);
            } else if (t.is_string()) {
                out.push_back(t);
            }
        }
        return out;
    }
    if (const Json* t = subs::member(data, "track")) out.push_back(*t);
    return out;
}

Result<Json> music_place(const std::string& id) {
    auto dir = subs::project_dir(id);
    if (!dir) return fail(dir.error());
    if (is_music_job_running(id)) return fail("busy");
    Json record = subs::read_project_json(*dir);
    if (subs::text_key(record, "kind") != "timeline") return fail("no_timeline");
    if (auto r = subs::check_output_cut(*dir, music_output_cut(*dir)); !r)
        return fail(r.error().code);
    Json timeline = subs::read_json_file(*dir / "timeline.json");
    const Json* fps_v = subs::member(timeline, "fps");
    if (!fps_v || !fps_v->is_number() || !(fps_v->get<double>() > 1.0)) return fail("no_timeline");
    const double fps = fps_v->get<double>();
    auto clips = read_music_clips(*dir);
    Json args = Json::object();
    args["clips"] = build_place_clips(clips, fps, subs::timeline_cut_frames(timeline));
    // Nothing before the end of the cut: the music on the timeline stays.
    if (args["clips"].empty()) return fail("no_out");
    // Earlier music comes off first; a track that is gone already is fine,
    // any other failure stops before a second copy goes on.
    for (const auto& name : placed_names(*dir)) {
        auto r = remove_track(name);
        if (!r && r.error() != "no_track") return fail(r.error());
    }
    args["name"] = "Музыка";
    auto placed = subs::run_subs_bridge_op("audio_place", args);
    if (!placed) return fail(placed.error());
    Json names = placed_from_reply(*placed);
    const Json* missing = subs::member(*placed, "missing");
    if (missing && missing->is_number() && missing->get<double>() > 0) {
        // Never half the music: what did go on comes off again.
        app_log("music: " + id + " — мост не поставил " + json::dump(*missing) + " клип(ов)");
        for (const Json& n : names)
            if (n.is_string()) (void)remove_track(n.get<std::string>());
        return fail("place");
    }
    write_music_state(*dir, names);
    return music_job_snapshot(id, *dir);
}

Result<Json> music_unplace(const std::string& id) {
    auto dir = subs::project_dir(id);
    if (!dir) return fail(dir.error());
    auto names = placed_names(*dir);
    if (!names.empty()) {
        // Only this project's own timeline: a same-named track elsewhere stays.
        if (auto open = subs::project_timeline_open(*dir); !open) return fail(open.error());
        for (const auto& name : names) {
            auto r = remove_track(name);
            if (!r && r.error() != "no_track") return fail(r.error());
        }
    }
    update_music_state(*dir, [](Json& s) { s.erase("placed"); });
    return music_job_snapshot(id, *dir);
}

}  // namespace cv::music
