#include "music/actions.h"

#include <algorithm>
#include <cmath>

#include "music/job.h"
#include "music/plan.h"
#include "music/request.h"
#include "music/snapshot.h"
#include "music/state.h"
#include "subs/project.h"

namespace cv::music {

namespace {

bool has_sections(const Json& state) {
    const Json* s = subs::member(state, "sections");
    return s && s->is_array() && !s->empty();
}

double number_of(const Json& o, const char* key) {
    const Json* v = o.is_object() ? subs::member(o, key) : nullptr;
    return v && v->is_number() ? v->get<double>() : 0;
}

Json finite_or_null(double v) {
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}

}  // namespace

std::string track_key(const Json& section) {
    const Json* track = section.is_object() ? subs::member(section, "track") : nullptr;
    if (!track || !track->is_object()) return {};
    std::string src = subs::text_key(*track, "src");
    if (src == "own") {
        const Json* id = subs::member(*track, "id");
        int64_t v = 0;
        if (id && id->is_number_integer()) v = id->get<int64_t>();
        if (id && id->is_number_unsigned() &&
            id->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            v = 0;
        return "own:" + std::to_string(v);
    }
    if (src == "cloud") return "cloud:" + subs::text_key(*track, "file");
    return {};
}

Status music_run(const std::string& id, const std::vector<Json>& own, bool one) {
    subs::note_job_event_target();
    auto dir = subs::project_dir(id);
    if (!dir) return fail(dir.error());
    if (is_music_job_running(id)) return fail("busy");
    Json kept = Json::array();
    for (size_t i = 0; i < own.size() && i < kMaxOwnTracks; ++i) kept.push_back(own[i]);
    update_music_state(*dir, [&](Json& s) {
        s["own"] = std::move(kept);
        s["one"] = one;
        s["err"] = "";
    });
    music_enqueue(id, true);
    return {};
}

Result<Json> reroll_music_section(const std::string& id, uint64_t n) {
    subs::note_job_event_target();
    auto dir = subs::project_dir(id);
    if (!dir) return fail(dir.error());
    if (is_music_job_running(id)) return fail("busy");
    Json state = read_music_state(*dir);
    const Json* sections_v = subs::member(state, "sections");
    if (!sections_v || !sections_v->is_array() || n >= sections_v->size())
        return fail("no_section");
    const Json section = (*sections_v)[n];
    const double from = number_of(section, "from"), to = number_of(section, "to");

    Json tried = Json::array();
    if (const Json* t = section.is_object() ? subs::member(section, "tried") : nullptr;
        t && t->is_array())
        for (const Json& v : *t)
            if (v.is_string()) tried.push_back(v);
    if (std::string key = track_key(section);
        !key.empty() && std::find(tried.begin(), tried.end(), Json(key)) == tried.end())
        tried.push_back(key);

    Json words = subs::read_json_file(*dir / "words.json");
    Json phrases = Json::array();
    for (const auto& p : phrases_from_words(words)) {
        if (!(p.end > from && p.start < to)) continue;
        Json o = Json::object();
        o["start"] = finite_or_null(std::max(p.start - from, 0.0));
        o["end"] = finite_or_null(p.end - from);
        o["text"] = p.text;
        phrases.push_back(std::move(o));
    }
    Json own = own_tracks_json(state);
    double length = to - from;
    Json body = Json::object();
    body["duration"] = std::isinf(length) ? Json(nullptr)
                                          : Json(length < 1.5 || std::isnan(length) ? 1.5 : length);
    const Json* lang = words.is_object() ? subs::member(words, "lang") : nullptr;
    body["lang"] = lang ? *lang : Json("");
    body["phrases"] = std::move(phrases);
    body["own"] = std::move(own);
    body["one"] = true;
    body["style"] = "auto";
    body["exclude"] = tried;
    auto reply = studio_music_request(std::move(body));
    if (!reply) return fail(reply.error().code);

    const Json* got = subs::member(*reply, "sections");
    if (!got || !got->is_array() || got->empty()) return fail("no_other");
    const Json& first = (*got)[0];
    const Json* track = first.is_object() ? subs::member(first, "track") : nullptr;
    if (!track || !track->is_object()) return fail("no_other");
    const Json* mood = subs::member(first, "mood");

    // Only this section is written back, into the state as it is now: a
    // change another command made to the other sections meanwhile stays.
    update_music_state(*dir, [&](Json& s) {
        Json* list = nullptr;
        auto it = s.find("sections");
        if (it != s.end() && it->is_array()) list = &*it;
        Json* target = nullptr;
        if (list && n < list->size()) target = &(*list)[n];
        Json fallback;
        if (!target) {
            // The sections went meanwhile: the re-rolled copy stands alone.
            s["sections"] = *sections_v;
            target = &s["sections"][n];
        }
        if (!target->is_object()) *target = Json::object();
        (*target)["track"] = *track;
        if (mood) (*target)["mood"] = *mood;
        (*target)["tried"] = tried;
    });
    music_enqueue(id, false);
    return music_job_snapshot(id, *dir);
}

Status music_refit(const std::string& id) {
    subs::note_job_event_target();
    auto dir = subs::project_dir(id);
    if (!dir) return fail(dir.error());
    if (is_music_job_running(id)) return fail("busy");
    if (!has_sections(read_music_state(*dir))) return fail("no_plan");
    music_enqueue(id, false);
    return {};
}

Status music_volume(const std::string& id, double under) {
    subs::note_job_event_target();
    auto dir = subs::project_dir(id);
    if (!dir) return fail(dir.error());
    if (is_music_job_running(id)) return fail("busy");
    update_music_state(*dir, [&](Json& s) {
        s["under"] = std::isfinite(under) ? Json(std::clamp(under, 4.0, 24.0)) : Json(nullptr);
    });
    if (has_sections(read_music_state(*dir))) music_enqueue(id, false);
    return {};
}

}  // namespace cv::music
