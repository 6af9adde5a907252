#include "subs/timeline.h"

#include <algorithm>
#include <cmath>

#include "core/files.h"
#include "core/log.h"
#include "core/number_text.h"
#include "subs/bridge.h"
#include "subs/engine.h"
#include "subs/project.h"

namespace cv::subs {

namespace {

// The value under `key`, else under `fallback`; a missing pair or a value
// that is not a number counts as 0.
double seg_number(const Json& seg, const char* key, const char* fallback) {
    const Json* v = member(seg, key);
    if (!v) v = member(seg, fallback);
    return v && v->is_number() ? v->get<double>() : 0;
}

std::string whole_arg(const Json& snap, const char* key) {
    double v = number_key(snap, key, 0);
    if (!(v > 0)) return "0";
    if (v >= 4294967295.0) return "4294967295";
    return std::to_string(static_cast<uint64_t>(v));
}

}  // namespace

Result<Json> project_timeline_open(const fs::path& dir) {
    Json record = read_project_json(dir);
    auto live = subs_bridge_call("timeline", Json::object());
    if (!live) return fail(live.error());
    if (text_key(record, "project") != text_key(*live, "project") ||
        text_key(record, "timeline") != text_key(*live, "name"))
        return fail("other_timeline");
    return live;
}

bool timeline_recut(const fs::path& dir, const Json& live) {
    Json stored = read_json_file(dir / "timeline.json");
    return !stored.is_null() && timeline_signature(stored) != timeline_signature(live);
}

JobResult<> check_timeline_reedit(const fs::path& dir, ReeditCheck when) {
    auto live = project_timeline_open(dir);
    if (!live) {
        const std::string& e = live.error();
        if (e == "other_timeline") return job_fail("other_timeline");
        return job_fail(e == "offline" ? "offline" : "bridge", e);
    }
    if (timeline_recut(dir, *live)) {
        std::error_code ec;
        fs::remove(dir / "words.json", ec);
        fs::remove(dir / "resp.txt", ec);
        clear_phrases_ok(dir);
        app_log("subs: таймлайн перемонтирован — слова заново");
        // The old cut's subtitles and music would sit at the wrong places.
        if (when == ReeditCheck::BeforePlacing) return job_fail("reedit");
    }
    (void)write_file_atomic(dir / "timeline.json", project_json_text(*live));
    return {};
}

std::string timeline_signature(const Json& snapshot) {
    Json sig = Json::array();
    for (const char* key : {"segments", "dur", "fps"}) {
        const Json* v = member(snapshot, key);
        // The program's own clips may reach past the user's cut (an older
        // placement did): its length is the user's, where the bridge tells it.
        if (std::string_view(key) == "dur")
            if (const Json* cut = member(snapshot, "cut_dur"); cut && cut->is_number()) v = cut;
        sig.push_back(v ? *v : Json(nullptr));
    }
    return json::dump(sig);
}

std::optional<double> timeline_cut_frames(const Json& snapshot) {
    for (const char* key : {"cut_frames", "frames"})
        if (const Json* v = member(snapshot, key); v && v->is_number()) {
            double f = v->get<double>();
            if (std::isfinite(f) && f > 0) return std::floor(f);
        }
    return std::nullopt;
}

double timeline_cut_dur(const Json& snapshot) {
    for (const char* key : {"cut_dur", "dur"})
        if (const Json* v = member(snapshot, key); v && v->is_number()) {
            double d = v->get<double>();
            if (std::isfinite(d) && d > 0) return d;
        }
    return 0;
}

fs::path subs_output_cut(const fs::path& dir) {
    return dir / "out_cut.json";
}

void remember_output_cut(const fs::path& dir, const fs::path& cut_file) {
    (void)write_file_atomic(cut_file, timeline_signature(read_json_file(dir / "timeline.json")));
}

bool output_cut_differs(const fs::path& cut_file, const Json& live) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(cut_file, ec))) return false;
    // A file there that cannot be read says nothing of the cut: not placed.
    auto made_from = read_file(cut_file);
    return !made_from || *made_from != timeline_signature(live);
}

JobResult<> check_output_cut(const fs::path& dir, const fs::path& cut_file) {
    if (auto r = check_timeline_reedit(dir, ReeditCheck::BeforePlacing); !r) return r;
    // The check passed, so timeline.json now holds the live cut.
    if (output_cut_differs(cut_file, read_json_file(dir / "timeline.json")))
        return job_fail("reedit");
    return {};
}

std::optional<std::string> segment_line(const Json& seg) {
    std::string path = text_key(seg, "path");
    if (path.empty() || path.find_first_of("\t\n") != std::string::npos) return std::nullopt;
    return path + "\t" + plain_number(seg_number(seg, "in", "src_in")) + "\t" +
           plain_number(seg_number(seg, "out", "src_out")) + "\t" +
           plain_number(seg_number(seg, "at", "rec")) + "\n";
}

JobResult<> write_subs_segments(const std::string& id, const fs::path& dir,
                                std::vector<std::string>& infos, JobKind kind) {
    std::error_code ec;
    if (fs::exists(dir / "words.json", ec)) return {};
    Json record = read_project_json(dir);
    if (text_key(record, "kind") == "timeline") {
        Json snap = read_json_file(dir / "timeline.json");
        std::string lines;
        if (const Json* segs = member(snap, "segments"); segs && segs->is_array()) {
            for (const Json& s : *segs)
                if (auto l = segment_line(s)) lines += *l;
        }
        if (lines.empty()) return job_fail("no_media");
        fs::path tsv = dir / "segments.tsv";
        (void)write_file_atomic(tsv, lines);
        auto r = run_subs_engine(
            id,
            {"subs", "words", tsv.string(), dir.string(), "--dur",
             plain_number(timeline_cut_dur(snap)), "--w", whole_arg(snap, "w"), "--h",
             whole_arg(snap, "h"), "--fps", plain_number(number_key(snap, "fps", 0))},
            infos, kind);
        if (!r) return std::unexpected(r.error());
        return {};
    }
    std::string media = text_key(record, "media");
    if (media.empty() || !fs::exists(media, ec)) return job_fail("no_media");
    auto r = run_subs_engine(id, {"subs", "words", media, dir.string()}, infos, kind);
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace cv::subs
