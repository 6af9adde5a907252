// The grading road: grab, analyse, apply with its check and roll-back, undo.
#include <cmath>
#include <system_error>
#include <thread>

#include "color/color.h"
#include "color/engine.h"
#include "color/foundation.h"
#include "color/journal.h"
#include "core/ascii.h"
#include "core/clock.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "resolve/render_watch.h"

namespace cv::color {

namespace {

constexpr uint64_t kMaxPictureBytes = 419430400;  // 400 MiB
constexpr double kAcceptDiff = 0.01;
constexpr double kMaxSat = 4.0;

std::string info_text(const Json& v, const char* key) {
    if (!v.is_object()) return {};
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string point_text(const std::optional<std::vector<double>>& p) {
    if (!p || p->size() != 2) return {};
    for (double v : *p)
        if (!(v >= 0.0 && v <= 1.0)) return {};
    return fixed((*p)[0], 5) + "," + fixed((*p)[1], 5);
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// A double as Rust's Debug writes it: shortest round trip, ".0" on whole
// numbers, exponent form below 1e-4 and from 1e16.
std::string debug_double(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    double a = std::fabs(d);
    char buf[64];
    if (a != 0 && (a < 1e-4 || a >= 1e16)) {
        for (int prec = 0; prec < 18; ++prec) {
            std::snprintf(buf, sizeof buf, "%.*e", prec, d);
            if (std::strtod(buf, nullptr) == d) break;
        }
        std::string s = buf;
        size_t e = s.find('e');
        std::string mant = s.substr(0, e);
        int exp = std::atoi(s.c_str() + e + 1);
        return mant + "e" + std::to_string(exp);
    }
    for (int prec = 0; prec < 18; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*f", prec, d);
        if (std::strtod(buf, nullptr) == d) break;
    }
    std::string s = buf;
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

std::string debug_error(const std::string& text) {
    std::string out = "Err(\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20) {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\u{%x}", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\")";
}

// The closed-loop check: a second still, compared by the engine with the
// first under the same grade; the difference.
Result<double> check_color_fix(const fs::path& after, const Json& params, const fs::path& before) {
    auto exported = run_snippet(build_state_snippet(path_to_string(after)));
    if (!exported) return fail(exported.error());
    auto work = color_work_dir("work");
    if (!work) return fail("disk");
    fs::path file = *work / ("fix_" + std::to_string(unix_millis()) + ".json");
    if (!write_file_direct(file, json::dump(params))) return fail("disk");
    auto run = run_cvcolor({"check", "--before", path_to_string(before), "--after",
                            path_to_string(after), "--params", path_to_string(file)},
                           "check");
    remove_quietly(file);
    if (!run) return fail(run.error());
    std::string_view t = trim_space(*run);
    std::string word(t.substr(0, t.find_first_of(" \t")));
    if (word.empty()) return fail("unknown");
    char* end = nullptr;
    double d = std::strtod(word.c_str(), &end);
    if (end != word.c_str() + word.size()) return fail("unknown");
    return d;
}

}  // namespace

Json color_state() {
    Json out = Json::object();
    out["engine"] = find_cvcolor().has_value();
    out["davinci"] = json::to_json(resolve::render_watch_status());
    auto entry = read_color_journal();
    out["applied"] = entry ? *entry : Json(nullptr);
    return out;
}

Result<Json> color_grab() {
    auto work = color_work_dir("work");
    if (!work) return fail("disk");
    fs::path still = *work / ("dv_" + std::to_string(unix_millis()) + ".png");
    auto first = run_snippet(build_state_snippet(""));
    if (!first) return fail(first.error());
    bool undone = false;
    if (auto entry = read_color_journal()) {
        std::string clip = info_text(first->values, "clipId");
        if ((*entry)["clipId"].is_string() && (*entry)["clipId"] == clip && !clip.empty()) {
            if (restore_color_node(*entry)) {
                write_color_journal(std::nullopt);
                undone = true;
            }
        }
    }
    auto second = run_snippet(build_state_snippet(path_to_string(still)));
    if (!second) return fail(second.error());
    std::error_code ec;
    if (!fs::exists(still, ec)) return fail("unknown");
    auto why = color_block_reason(second->values);
    color_work_trim_thread();
    Json out = Json::object();
    out["path"] = path_to_string(still);
    out["info"] = second->values;
    out["canApply"] = !why.has_value();
    out["why"] = why ? Json(*why) : Json(nullptr);
    out["undone"] = undone;
    return out;
}

Status check_analysis_source(const std::string& path) {
    fs::path p(path);
    std::string name = p.filename().string();
    size_t dot = name.rfind('.');
    std::string ext;
    if (dot != std::string::npos && dot != 0 && name != "..")
        ext = ascii_lower(name.substr(dot + 1));
    static const char* kTypes[] = {"png", "jpg", "jpeg", "bmp", "webp", "tif", "tiff"};
    bool known = false;
    for (const char* t : kTypes) known = known || ext == t;
    if (!known) return fail("read");
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return fail("read");
    auto size = fs::file_size(p, ec);
    if (!ec && size > kMaxPictureBytes) return fail("read");
    return {};
}

Result<Json> color_analyze_task(const AnalyzeArgs& a) {
    auto work = color_work_dir("work");
    if (!work) return fail("disk");
    fs::path result = *work / ("res_" + std::to_string(unix_millis()) + ".json");
    // Absolute, so a file named like an option ("--out.png") stays a file.
    std::error_code ec;
    fs::path source = fs::absolute(fs::path(std::string(a.path)), ec);
    if (ec) source = fs::path(std::string(a.path));
    std::vector<std::string> args = {"analyze", path_to_string(source), "--out",
                                     path_to_string(result)};
    if (auto t = point_text(a.pick_neutral); !t.empty()) {
        args.push_back("--pick-neutral");
        args.push_back(t);
    }
    if (auto t = point_text(a.pick_skin); !t.empty()) {
        args.push_back("--pick-skin");
        args.push_back(t);
    }
    if (a.drop_neutral) {
        for (size_t i = 0; i < a.drop_neutral->size() && i < 8; ++i) {
            args.push_back("--drop-neutral");
            args.push_back(std::to_string((*a.drop_neutral)[i]));
        }
    }
    auto run = run_cvcolor(args, "analyze");
    // Whatever the run left, also cut off by a kill, goes with it.
    auto text = run ? read_file(result) : Result<std::string>(fail(run.error()));
    remove_quietly(result);
    if (!run) return fail(run.error());
    if (!text) return fail("unknown");
    auto value = json::parse(*text);
    if (!value) return fail("unknown");
    Json out = json::without_marks(std::move(*value));
    if (out.is_null()) out = Json::object();
    if (!out.is_object()) return fail("unknown");
    out["srcPath"] = a.path;
    return out;
}

std::optional<std::string> cdl_triplet(const Json& v, const char* key) {
    if (!v.is_object()) return std::nullopt;
    auto it = v.find(key);
    if (it == v.end() || !it->is_array()) return std::nullopt;
    std::vector<double> nums;
    for (const auto& x : *it)
        if (x.is_number()) nums.push_back(x.get<double>());
    if (nums.size() != 3) return std::nullopt;
    return fixed(nums[0], 6) + " " + fixed(nums[1], 6) + " " + fixed(nums[2], 6);
}

ModeChoice choose_color_mode(const Json& info) {
    if (!info.is_object()) return {true, false};
    std::string tools = info_text(info, "lastTools");
    if (tools.empty()) return {true, false};
    auto count = whole_number(tools);
    if (!count || *count == 0) return {true, false};
    std::string names = info_text(info, "lastToolNames");
    size_t start = 0;
    while (start <= names.size()) {
        size_t bar = names.find('|', start);
        std::string part =
            names.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (!part.empty() && part != "Primary Balance" && part != "Saturation, Hue & Lum Mix")
            return {false, false};
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    std::string clip = info_text(info, "clipId"), nodes = info_text(info, "nodes");
    for (const auto& e : read_clean_list()) {
        if (info_text(e, "clip") == clip && e.is_object() && e.contains("clip") &&
            e.contains("node") && e["node"].is_string() && e["node"] == nodes)
            return {true, true};
    }
    return {false, false};
}

Result<Json> apply_color_fix(const Json& grab, const Json& params) {
    Json info = grab.is_object() && grab.contains("info") ? grab["info"] : Json(nullptr);
    std::string before = info_text(grab, "path");
    std::error_code ec;
    if (before.empty() || !fs::is_regular_file(before, ec) || !info.is_object())
        return fail("moved");
    if (info_text(info, "clipId").empty()) return fail("moved");
    if (auto why = color_block_reason(info)) return fail(*why);
    Json cdl = params.is_object() && params.contains("cdl") ? params["cdl"] : Json(nullptr);
    auto slope = cdl_triplet(cdl, "slope");
    auto offset = cdl_triplet(cdl, "offset");
    if (!slope || !offset) return fail("unknown");
    if (!cdl.is_object() || !cdl.contains("sat") || !cdl["sat"].is_number()) return fail("unknown");
    double sat = cdl["sat"].get<double>();
    if (!(sat >= 0.0 && sat <= kMaxSat)) return fail("unknown");
    // Nothing may change on the clip that the check could not judge.
    if (!find_cvcolor()) return fail("no_engine");
    auto work = color_work_dir("work");
    if (!work) return fail("disk");

    ModeChoice choice = choose_color_mode(info);
    NodeSet set;
    set.clip_id = info_text(info, "clipId");
    set.tc = info_text(info, "tc");
    set.slope = *slope;
    set.offset = *offset;
    set.sat = fixed(sat, 6);
    if (choice.cdl) {
        set.mode = "cdl";
        set.force = choice.force;
    } else {
        auto luts = resolve_lut_dir();
        if (!luts) return fail("busy_node");
        fs::path sub = *luts / "Corvanta Studio";
        fs::create_directories(sub, ec);
        if (ec || !fs::is_directory(sub, ec)) return fail("busy_node");
        std::string file = "Studio fix " + std::to_string(unix_millis()) + ".cube";
        if (auto made = make_color_lut(params, sub / file); !made) return fail(made.error());
        set.mode = "lut";
        set.lut = "Corvanta Studio/" + file;
    }
    auto reply = run_snippet(build_node_snippet(set));
    if (!reply) return fail(reply.error());

    Json entry = Json::object();
    entry["project"] = info_text(info, "project");
    entry["timeline"] = info_text(info, "timeline");
    entry["clipId"] = info_text(info, "clipId");
    entry["clip"] = info_text(info, "clip");
    entry["tc"] = info_text(info, "tc");
    auto node = reply->values.find("node");
    entry["node"] = node != reply->values.end() ? *node : Json(nullptr);
    entry["mode"] = set.mode;
    entry["lut"] = set.lut;
    entry["params"] = params;
    entry["time"] = unix_millis();
    write_color_journal(entry);

    fs::path after = *work / ("dv_after_" + std::to_string(unix_millis()) + ".png");
    auto diff = check_color_fix(after, params, before);
    remove_quietly(after);
    if (diff && *diff >= 0.0 && *diff <= kAcceptDiff) {
        app_log("color: правка поставлена (" + set.mode + "), разница " + fixed(*diff, 4));
        Json out = Json::object();
        out["mode"] = set.mode;
        out["diff"] = std::isfinite(*diff) ? Json(*diff) : Json(nullptr);
        return out;
    }
    std::string outcome = diff ? "Ok(" + debug_double(*diff) + ")" : debug_error(diff.error());
    std::string head = "color: замкнутый круг не сошёлся (" + set.mode + "): " + outcome;
    if (auto undone = restore_color_node(entry); !undone) {
        // The grade stays on the clip and in the journal, so undo can try again.
        app_log(head + " — правку снять не удалось (" + undone.error() +
                "), она осталась на клипе");
        return fail("mismatch_kept");
    }
    write_color_journal(std::nullopt);
    app_log(head + " — правка снята");
    return fail("mismatch");
}

Result<Json> color_undo() {
    auto entry = read_color_journal();
    if (!entry) return fail("nothing");
    if (auto done = restore_color_node(*entry); !done) return fail(done.error());
    write_color_journal(std::nullopt);
    Json out = Json::object();
    out["ok"] = true;
    out["clip"] = entry->contains("clip") ? (*entry)["clip"] : Json(nullptr);
    return out;
}

}  // namespace cv::color
