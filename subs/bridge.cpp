#include "subs/bridge.h"

#include <charconv>
#include <cmath>
#include <mutex>
#include <thread>

#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "resolve/task_runner.h"
#include "subs/project.h"

namespace cv::subs {

namespace fs = std::filesystem;

namespace {

std::mutex g_seam_mu;
BridgeTaskFn g_task;
BridgeRetry g_retry;

Result<Json> send_task(std::string_view task, const Json& fields) {
    BridgeTaskFn fn;
    {
        std::lock_guard lock(g_seam_mu);
        fn = g_task;
    }
    if (fn) return fn(task, fields);
    return resolve::run_bridge_task(task, fields);
}

BridgeRetry retry() {
    std::lock_guard lock(g_seam_mu);
    return g_retry;
}

// A float in decimal notation (sign, fraction, exponent), the whole field.
std::optional<double> read_float(std::string_view field) {
    std::string_view t = trim_space(field);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    double v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return v;
}

bool whole_number_above_zero(const Json* v) {
    if (!v || !v->is_number()) return false;
    double d = v->get<double>();
    return d > 0 && std::floor(d) == d;
}

std::string whole_text(const Json& v) {
    return std::to_string(static_cast<long long>(v.get<double>()));
}

Result<Json> op_timeline() {
    auto r = run_subs_bridge_op("timeline", Json::object());
    if (!r) return r;
    if (r->is_object()) {
        auto it = r->find("segments");
        if (it != r->end() && it->is_array()) {
            for (Json& seg : *it) {
                if (!seg.is_object()) continue;
                auto copy = [&](const char* from) {
                    const Json* v = member(seg, from);
                    return v ? *v : Json(nullptr);
                };
                Json path = copy("file"), in = copy("src_in"), out = copy("src_out"),
                     at = copy("rec");
                seg["path"] = std::move(path);
                seg["in"] = std::move(in);
                seg["out"] = std::move(out);
                seg["at"] = std::move(at);
            }
        }
    }
    return r;
}

Result<Json> op_place(const Json& args) {
    double fps = number_key(args, "fps", 0);
    std::string track = text_key(args, "track");
    fs::path clips_file = text_key(args, "clips");
    std::optional<double> end;
    if (const Json* e = member(args, "end"); e && e->is_number()) end = e->get<double>();

    double job_fps =
        number_key(read_json_file(clips_file.parent_path() / "job" / "job.json"), "fps", 0);
    double scale = 1;
    if (fps > 0 && job_fps > 0 && std::fabs(fps - job_fps) > 0.01) scale = fps / job_fps;

    Json clips = Json::array();
    auto text = read_file(clips_file);
    std::vector<std::string_view> fields;
    if (text) {
        for_each_line(*text, [&](std::string_view line) {
            split_view(line, '\t', fields);
            if (fields.size() < 3) return;
            std::string file(trim_space(fields[0]));
            auto start = read_float(fields[1]);
            auto length = read_float(fields[2]);
            if (file.empty() || !start || !length || !(*length > 0)) return;
            auto span = timeline_span(*start, *length, scale, end);
            if (!span) return;
            Json clip = Json::object();
            clip["file"] = file;
            clip["frame"] = std::isfinite(span->frame) ? Json(span->frame) : Json(nullptr);
            clip["frames"] = std::isfinite(span->frames) ? Json(span->frames) : Json(nullptr);
            clips.push_back(std::move(clip));
        });
    }
    if (clips.empty()) return fail("no_out");
    size_t sent = clips.size();
    Json fields_out = Json::object();
    fields_out["track"] = track;
    fields_out["name"] = "Субтитры";
    fields_out["clips"] = std::move(clips);
    auto r = run_subs_bridge_op("subs_sync", fields_out);
    if (r && whole_number_above_zero(member(*r, "missing")))
        app_log("subs: мост не поставил " + whole_text(*member(*r, "missing")) + " клип(ов) из " +
                std::to_string(sent));
    return r;
}

Result<Json> op_titles(const Json& args) {
    auto r = run_subs_bridge_op("subs_titles", args);
    if (r && whole_number_above_zero(member(*r, "failed")))
        app_log("subs: мост не заполнил " + whole_text(*member(*r, "failed")) + " титр(ов)");
    return r;
}

Json nothing_removed() {
    Json o = Json::object();
    o["ok"] = true;
    o["removed"] = 0;
    return o;
}

Result<Json> op_remove(const Json& args) {
    std::string track = text_key(args, "track");
    if (track.empty()) return nothing_removed();
    Json fields = Json::object();
    fields["track"] = track;
    auto r = run_subs_bridge_op("subs_remove", fields);
    if (!r && r.error() == "no_track") return nothing_removed();
    return r;
}

}  // namespace

double round_half_away(double v) {
    return std::round(v);
}

std::optional<TimelineSpan> timeline_span(double start, double length, double scale,
                                          std::optional<double> end) {
    TimelineSpan s;
    s.frame = round_half_away(start * scale);
    double frames = round_half_away((start + length) * scale) - s.frame;
    s.frames = std::isnan(frames) ? 1 : std::max(frames, 1.0);
    if (end && std::isfinite(s.frame)) {
        if (s.frame >= *end) return std::nullopt;
        s.frames = std::min(s.frames, *end - s.frame);
    }
    return s;
}

void set_bridge_task_for_tests(BridgeTaskFn fn) {
    std::lock_guard lock(g_seam_mu);
    g_task = std::move(fn);
}

void set_bridge_retry_for_tests(BridgeRetry r) {
    std::lock_guard lock(g_seam_mu);
    g_retry = r;
}

Result<Json> run_subs_bridge_op(std::string_view task, const Json& fields) {
    const BridgeRetry limits = retry();
    const auto began = std::chrono::steady_clock::now();
    for (;;) {
        auto r = send_task(task, fields);
        if (!r && r.error() == "busy" &&
            std::chrono::steady_clock::now() - began < limits.for_at_most) {
            std::this_thread::sleep_for(limits.every);
            continue;
        }
        if (!r && r.error() == "no_answer") return fail("offline");
        if (!r && r.error() == "no_project") return fail("no_timeline");
        return r;
    }
}

Result<Json> subs_bridge_call(std::string_view op, const Json& args) {
    if (op == "timeline") return op_timeline();
    if (op == "frame") {
        Json fields = Json::object();
        fields["path"] = text_key(args, "path");
        return run_subs_bridge_op("frame", fields);
    }
    if (op == "place") return op_place(args);
    if (op == "titles") return op_titles(args);
    if (op == "remove") return op_remove(args);
    return fail("bad_cmd");
}

}  // namespace cv::subs
