#include "music/snapshot.h"

#include <charconv>
#include <cmath>

#include "core/files.h"
#include "core/text.h"
#include "music/job.h"
#include "music/plan.h"
#include "music/state.h"
#include "subs/project.h"

namespace cv::music {

namespace {

Json snapshot_number(double v) {
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}

bool is_file(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

}  // namespace

std::optional<double> read_clip_number(std::string_view field) {
    std::string_view t = trim_space(field);
    bool neg = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        neg = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty() || t.front() == '+' || t.front() == '-') return std::nullopt;
    double v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return neg ? -v : v;
}

std::vector<Json> read_music_clips(const fs::path& project) {
    std::vector<Json> out;
    auto text = read_file(music_folder(project) / "clips.tsv");
    if (!text || !is_valid_utf8(*text)) return out;
    std::vector<std::string_view> f;
    for_each_line(*text, [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        split_view(line, '\t', f);
        if (f.size() < 4 || !is_file(std::string(f[0]))) return;
        auto num = [&](size_t i) {
            if (i >= f.size()) return Json(0.0);
            auto v = read_clip_number(f[i]);
            return v ? snapshot_number(*v) : Json(0.0);
        };
        int64_t n = -1;
        if (auto v = read_clip_number(f[3])) {
            double t = std::trunc(*v);
            if (std::isnan(t))
                n = 0;
            else if (t >= 9.2233720368547758e18)
                n = INT64_MAX;
            else if (t <= -9.2233720368547758e18)
                n = INT64_MIN;
            else
                n = static_cast<int64_t>(t);
            n = n == INT64_MIN ? n : n - 1;
        }
        Json clip = Json::object();
        clip["path"] = std::string(f[0]);
        clip["start"] = num(1);
        clip["len"] = num(2);
        clip["n"] = n;
        clip["in"] = num(4);
        clip["track"] = f.size() > 5 ? std::string(f[5]) : std::string();
        out.push_back(std::move(clip));
    });
    return out;
}

Json music_job_snapshot(const std::string& id, const fs::path& project) {
    Json s = read_music_state(project);
    const bool running = is_music_job_running(id);
    if (!running) {
        const Json* st = subs::member(s, "state");
        if (st && st->is_string()) {
            const auto& v = st->get_ref<const std::string&>();
            if (v == "queue" || v == "words" || v == "pick" || v == "tracks" || v == "fit")
                s["state"] = "stopped";
        }
    }
    s["running"] = running;
    Json clips = Json::array();
    for (auto& c : read_music_clips(project)) clips.push_back(std::move(c));
    s["clips"] = std::move(clips);
    s["dur"] = snapshot_number(project_duration(project));
    s["phrases"] = phrases_json(phrases_from_words(subs::read_json_file(project / "words.json")));
    Json preview = subs::read_json_file(music_folder(project) / "preview.json");
    if (preview.is_object()) {
        const Json* file = subs::member(preview, "file");
        const Json* music = subs::member(preview, "music");
        if (file && file->is_string() && music && music->is_string() &&
            is_file(file->get<std::string>()) && is_file(music->get<std::string>())) {
            const Json* voice = subs::member(preview, "voice");
            Json p = Json::object();
            p["mix"] = *file;
            p["music"] = *music;
            p["voice"] = voice && voice->is_boolean() ? voice->get<bool>() : false;
            s["preview"] = std::move(p);
        }
    }
    Json wave = subs::read_json_file(music_folder(project) / "voice_wave.json");
    if (wave.is_object()) {
        const Json* peaks = subs::member(wave, "peaks");
        if (peaks && peaks->is_array()) {
            const Json* rate = subs::member(wave, "rate");
            Json w = Json::object();
            w["rate"] = rate ? *rate : Json(nullptr);
            w["peaks"] = *peaks;
            s["voice_wave"] = std::move(w);
        }
    }
    s.erase("own");
    s["id"] = id;
    return s;
}

}  // namespace cv::music
