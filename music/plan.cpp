#include "music/plan.h"

#include <cmath>
#include <map>
#include <mutex>

#include "cloud/download.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/text.h"
#include "media/media.h"
#include "music/analysis.h"
#include "music/cut.h"
#include "music/state.h"
#include "subs/project.h"
#include "subs/timeline.h"

namespace cv::music {

namespace {

std::mutex g_cloud_mu;
CloudDownload g_cloud;

Result<std::string> cloud_download(const std::string& file) {
    CloudDownload fn;
    {
        std::lock_guard lock(g_cloud_mu);
        fn = g_cloud;
    }
    if (fn) return fn(file);
    return download_cloud_file(file, std::nullopt);
}

// Whether the beats are heard: the sound right at the beats is louder than
// halfway between them. The analysis always lays some grid; a steady tone
// or a pad has beats only on paper, and cut on them it would lose its end.
bool beats_heard(const media::DecodedAudio& audio, const FragmentAnalysis& a) {
    const uint64_t frames = audio.frames();
    const double rate = audio.sample_rate;
    auto power = [&](double at) {
        const auto from = static_cast<uint64_t>(std::max(0.0, at - 0.02) * rate);
        const uint64_t to = std::min(frames, static_cast<uint64_t>((at + 0.04) * rate));
        double sum = 0;
        for (uint64_t i = from * audio.channels; i < to * audio.channels; ++i)
            sum += double(audio.samples[i]) * audio.samples[i];
        return sum;
    };
    double on = 0, off = 0;
    for (size_t i = 0; i + 1 < a.times.size(); ++i) {
        on += power(a.times[i]);
        off += power((a.times[i] + a.times[i + 1]) / 2);
    }
    return on > 0 && on > 1.5 * off;
}

// The bar lines of a track (its downbeats, seconds from its start) as the
// fragment cutter's beat analysis finds them, for the fitting engine to cut
// on; null when it hears no beat or cannot decode the file.
Json bar_lines(const std::string& file) {
    auto audio = media::decode_audio_samples(file, kSegmentMaxSamples);
    if (!audio || audio->channels == 0 || audio->sample_rate == 0) return nullptr;
    auto a = fragment_analyze(*audio, 0);
    if (!a || !beats_heard(*audio, *a)) return nullptr;
    Json bars = Json::array();
    for (size_t k = a->downbeat; k < a->times.size(); k += 4) bars.push_back(a->times[k]);
    return bars.size() >= 2 ? bars : Json(nullptr);
}

// An integer JSON number (not 3.0, not past the signed 64-bit range).
std::optional<int64_t> integer_of(const Json* v) {
    if (!v) return std::nullopt;
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number_unsigned()) {
        auto u = v->get<uint64_t>();
        if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
    }
    return std::nullopt;
}

const Json* own_entry(const Json& own, int64_t id) {
    if (!own.is_array()) return nullptr;
    for (const Json& e : own)
        if (e.is_object() && integer_of(subs::member(e, "id")) == id) return &e;
    return nullptr;
}

double num_or(const Json* v, double when) {
    return v && v->is_number() ? v->get<double>() : when;
}

bool ends_sentence(std::string_view w) {
    auto ends = [&](std::string_view tail) {
        return w.size() >= tail.size() && w.substr(w.size() - tail.size()) == tail;
    };
    if (ends(".") || ends("!") || ends("?") || ends("\u2026")) return true;
    if (ends(".\"")) return true;
    return ends(".\u00bb") || ends("!\u00bb") || ends("?\u00bb");
}

Json number_or_null(double v) {
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}

}  // namespace

void set_cloud_download_for_tests(CloudDownload fn) {
    std::lock_guard lock(g_cloud_mu);
    g_cloud = std::move(fn);
}

std::vector<Phrase> phrases_from_words(const Json& words) {
    std::vector<Phrase> out;
    const Json* list = words.is_object() ? subs::member(words, "words") : nullptr;
    if (!list || !list->is_array()) return out;
    bool open = false, sentence = false;
    Phrase cur;
    for (const Json& w : *list) {
        if (!w.is_object()) continue;
        double t = num_or(subs::member(w, "t"), -1), e = num_or(subs::member(w, "e"), -1);
        const Json* text_v = subs::member(w, "w");
        std::string text(text_v && text_v->is_string()
                             ? trim_space(text_v->get_ref<const std::string&>())
                             : std::string_view());
        if (t < 0 || t > e || text.empty()) continue;
        if (open && (t - cur.end >= 0.35 || (sentence && cur.end - cur.start >= 1.0) ||
                     e - cur.start > 6.0)) {
            out.push_back(std::move(cur));
            cur = Phrase{};
            open = false;
        }
        if (!open) {
            cur = Phrase{t, e, text};
            open = true;
        } else {
            cur.text += " " + text;
            cur.end = e;
        }
        sentence = ends_sentence(text);
    }
    if (open) out.push_back(std::move(cur));
    return out;
}

Json phrases_json(const std::vector<Phrase>& phrases, bool with_text) {
    Json a = Json::array();
    for (const auto& p : phrases) {
        Json o = Json::object();
        o["start"] = number_or_null(p.start);
        o["end"] = number_or_null(p.end);
        if (with_text) o["text"] = p.text;
        a.push_back(std::move(o));
    }
    return a;
}

double project_duration(const fs::path& project) {
    // A timeline project lasts as long as the user's cut on its timeline,
    // whatever the words say.
    if (subs::text_key(subs::read_project_json(project), "kind") == "timeline")
        if (double d = subs::timeline_cut_dur(subs::read_json_file(project / "timeline.json"));
            d > 0)
            return d;
    Json words = subs::read_json_file(project / "words.json");
    const Json* d = words.is_object() ? subs::member(words, "dur") : nullptr;
    if (d && d->is_number() && d->get<double>() > 0) return d->get<double>();
    Json timeline = subs::read_json_file(project / "timeline.json");
    const Json* t = timeline.is_object() ? subs::member(timeline, "dur") : nullptr;
    if (t && t->is_number()) return t->get<double>();
    return 0;
}

subs::JobResult<> build_music_plan(const fs::path& project, const std::string& id) {
    Json state = read_music_state(project);
    const Json* own_v = subs::member(state, "own");
    const Json own = own_v ? *own_v : Json::array();
    Json sections = Json::array();
    if (const Json* s = subs::member(state, "sections"); s && s->is_array()) sections = *s;
    const double duration = project_duration(project);
    // No part plays past the project's end: the parts from there on go (the
    // ones before keep their numbers), a longer one is cut there. The state
    // keeps the same list, so what the screen shows is what was fitted.
    if (duration > 0) {
        Json kept = Json::array();
        for (Json& s : sections) {
            const Json* from = subs::member(s, "from");
            if (from && from->is_number() && from->get<double>() >= duration) break;
            const Json* to = subs::member(s, "to");
            if (to && to->is_number() && to->get<double>() > duration) s["to"] = duration;
            kept.push_back(std::move(s));
        }
        sections = std::move(kept);
    }

    const size_t n = sections.size();
    for (size_t i = 0; i < n; ++i) {
        emit_music_progress(id, "tracks", static_cast<double>(i) / static_cast<double>(n));
        Json& section = sections[i];
        const Json* track = section.is_object() ? subs::member(section, "track") : nullptr;
        std::optional<std::string> file;
        const Json* entry = nullptr;
        if (track && track->is_object()) {
            std::string src = subs::text_key(*track, "src");
            if (src == "own") {
                if (auto tid = integer_of(subs::member(*track, "id"))) {
                    entry = own_entry(own, *tid);
                    const Json* p = entry ? subs::member(*entry, "path") : nullptr;
                    std::error_code ec;
                    if (p && p->is_string() && fs::exists(p->get_ref<const std::string&>(), ec))
                        file = p->get<std::string>();
                }
            } else if (src == "cloud") {
                const Json* f = subs::member(*track, "file");
                if (f && f->is_string())
                    if (auto local = cloud_download(f->get<std::string>())) file = *local;
            }
            if (!file) return subs::job_fail("no_track");
        }
        if (!section.is_object()) section = Json::object();
        section["path"] = file ? Json(*file) : Json(nullptr);
        if (entry) {
            const Json* name = subs::member(*entry, "name");
            if (name && name->is_string()) section["track"]["title"] = *name;
        }
    }

    Json plan = Json::object();
    plan["duration"] = number_or_null(duration);
    plan["sr"] = 48000;
    plan["phrases"] =
        phrases_json(phrases_from_words(subs::read_json_file(project / "words.json")), false);
    Json record = subs::read_project_json(project);
    Json voice = nullptr;
    std::error_code ec;
    if (subs::text_key(record, "kind") == "timeline") {
        if (fs::exists(project / "segments.tsv", ec))
            voice = utf8_lossy(path_to_string(project / "segments.tsv"));
    } else {
        const Json* media = subs::member(record, "media");
        if (media && media->is_string() && fs::exists(media->get_ref<const std::string&>(), ec))
            voice = *media;
    }
    plan["voice_src"] = voice;
    Json planned = Json::array();
    std::map<std::string, Json> bars_of;  // a track used twice is analysed once
    for (const Json& s : sections) {
        Json o = Json::object();
        auto copy = [&](const char* k) {
            const Json* v = subs::member(s, k);
            return v ? *v : Json(nullptr);
        };
        o["from"] = copy("from");
        o["to"] = copy("to");
        o["file"] = copy("path");
        o["mood"] = copy("mood");
        if (o["file"].is_string()) {
            const std::string file = o["file"].get<std::string>();
            auto it = bars_of.find(file);
            if (it == bars_of.end()) it = bars_of.emplace(file, bar_lines(file)).first;
            if (it->second.is_array()) o["bars"] = it->second;
        }
        planned.push_back(std::move(o));
    }
    plan["sections"] = std::move(planned);
    const Json* under = subs::member(state, "under");
    const bool numeric = under && under->is_number();
    const double u = numeric ? under->get<double>() : 12.0;
    plan["under"] = u;
    plan["target_voice"] = -20;
    plan["target_music"] = !numeric ? -15 : (u <= 8 ? -13 : (u >= 16 ? -18 : -15));

    std::error_code mk;
    fs::create_directory(music_folder(project), mk);
    if (auto w =
            write_file_direct(music_folder(project) / "plan.json", subs::project_json_text(plan));
        !w)
        return subs::job_fail("disk", w.error());
    update_music_state(project, [&](Json& s) { s["sections"] = sections; });
    return {};
}

}  // namespace cv::music
