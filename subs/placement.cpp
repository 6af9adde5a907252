#include "subs/placement.h"

#include <chrono>
#include <cmath>

#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/owned_files.h"
#include "core/text.h"
#include "platform/fonts.h"
#include "subs/bridge.h"
#include "subs/project.h"
#include "subs/styles.h"
#include "subs/timeline.h"

namespace cv::subs {

namespace {

// A timeline project is placed only on its own timeline, and only while it
// is cut as when its subtitles were made ("reedit" otherwise); the error is
// the placement's when it is not open (or the bridge cannot tell).
std::optional<std::string> wrong_timeline(const fs::path& dir) {
    if (text_key(read_project_json(dir), "kind") != "timeline") return std::nullopt;
    auto open = project_timeline_open(dir);
    if (!open) return open.error();
    if (timeline_recut(dir, *open) || output_cut_differs(subs_output_cut(dir), *open))
        return "reedit";
    return std::nullopt;
}

void record_failure(const fs::path& dir, const std::string& e) {
    update_project_json(dir, [&](Json& r) { r["place_err"] = e; });
}

std::string track_of(const Json& answer) {
    const Json* t = member(answer, "track");
    return t && t->is_string() ? t->get<std::string>() : std::string("Субтитры");
}

bool same_content(const fs::path& a, const fs::path& b) {
    std::error_code ec1, ec2;
    auto sa = fs::file_size(a, ec1), sb = fs::file_size(b, ec2);
    if (ec1 || ec2 || sa != sb) return false;
    auto ra = read_file(a), rb = read_file(b);
    return ra && rb && *ra == *rb;
}

}  // namespace

fs::path style_fonts_dir(const fs::path& user_fonts) {
    return user_fonts / "Corvanta Субтитры";
}

std::vector<std::string> install_style_fonts(const fs::path& subs) {
    std::vector<std::string> out;
    auto tsv = read_file(subs / "fonts.tsv");
    auto user = platform::user_fonts_dir();
    if (!user) return out;
    const fs::path folder = style_fonts_dir(*user);
    if (!make_owned_folders(folder)) return out;
    bool changed = false;
    std::vector<std::string_view> f;
    for_each_line(tsv ? std::string_view(*tsv) : std::string_view(), [&](std::string_view line) {
        split_view(line, '\t', f);
        if (f.size() < 3 || !is_valid_file_name(f[0])) return;
        const fs::path source = subs / "fonts" / std::string(f[0]);
        const fs::path target = folder / std::string(f[0]);
        std::error_code e;
        if (!fs::is_regular_file(source, e)) return;
        // Through the record of the program's files: a font of that name
        // the program did not write stays the user's.
        if (!same_content(source, target)) {
            auto bytes = read_file(source);
            if (!bytes || !write_owned_file(target, *bytes)) return;
            changed = true;
        }
        out.push_back(path_to_string(target));
    });
    if (changed) platform::broadcast_font_change(folder, std::chrono::seconds(20));
    return out;
}

void place_subs_clips(const std::string& id, const fs::path& dir) {
    Json record = read_project_json(dir);
    Json snap = read_json_file(dir / "timeline.json");
    // The list as it goes to the bridge: a render finishing meanwhile
    // switches clips.tsv to clips that are not placed.
    const auto placing = read_file(dir / "clips.tsv");
    Result<Json> answer = fail("");
    if (auto wrong = wrong_timeline(dir)) {
        answer = fail(*wrong);
    } else {
        Json args = Json::object();
        args["clips"] = path_to_string(dir / "clips.tsv");
        const Json* fps = member(snap, "fps");
        args["fps"] = fps ? *fps : Json(0);
        if (auto end = timeline_cut_frames(snap)) args["end"] = *end;
        args["track"] = text_key(record, "placed");
        answer = subs_bridge_call("place", args);
    }
    if (!answer) {
        app_log("subs: " + id + " — клипы не поставились на таймлайн: " + answer.error());
        record_failure(dir, answer.error());
        return;
    }
    std::string track = track_of(*answer);
    // What the timeline now uses: a later render keeps these clips.
    if (placing) (void)write_file_atomic(dir / "placed_clips.tsv", *placing);
    update_project_json(dir, [&](Json& r) {
        r["placed"] = track;
        r["place_err"] = "";
        r["lost_edits"] = 0;
    });
}

void place_subs_titles(const std::string& id, const fs::path& dir, bool keep) {
    Json record = read_project_json(dir);
    Result<Json> answer = fail("");
    if (auto wrong = wrong_timeline(dir)) {
        answer = fail(*wrong);
    } else {
        Json snap = read_json_file(dir / "timeline.json");
        Json titles_file = read_json_file(dir / "titles.json");
        fs::path subs = subs_folder().value_or(fs::path());
        double t_fps = number_key(titles_file, "fps", 0), l_fps = number_key(snap, "fps", 0);
        double scale =
            (t_fps > 0 && l_fps > 0 && std::fabs(t_fps - l_fps) > 0.01) ? l_fps / t_fps : 1.0;
        Json titles = Json::array();
        const auto end = timeline_cut_frames(snap);
        if (const Json* c = member(titles_file, "clips"); c && c->is_array()) {
            for (Json t : *c) {
                if (t.is_object()) {
                    auto span = timeline_span(number_key(t, "frame", 0), number_key(t, "frames", 0),
                                              scale, end);
                    if (!span) continue;  // wholly past the timeline's end
                    double frame = std::isnan(span->frame) ? 0 : std::max(span->frame, 0.0);
                    t["frame"] = std::isfinite(frame) ? Json(frame) : Json(nullptr);
                    t["frames"] = std::isfinite(span->frames) ? Json(span->frames) : Json(nullptr);
                }
                titles.push_back(std::move(t));
            }
        }
        Json styles = read_json_file(subs / "styles.json");
        Json fields = Json::object();
        // None before the end of the cut: as for overlay clips, nothing to
        // place, and what is on the timeline stays.
        if (titles.empty()) answer = fail("no_out");
        fields["titles"] = std::move(titles);
        const Json* tpl = member(titles_file, "template");
        fields["tpl"] = tpl ? *tpl : Json("");
        const Json* bin = member(styles, "bin");
        fields["tbin"] = bin && bin->is_string() ? *bin : Json("Corvanta Субтитры");
        fields["drb"] = path_to_string(subs / "Corvanta Субтитры.drb");
        Json fonts = Json::array();
        for (auto& f : install_style_fonts(subs)) fonts.push_back(std::move(f));
        fields["fonts"] = std::move(fonts);
        fields["keep"] = keep;
        fields["name"] = "Субтитры";
        fields["track"] = text_key(record, "placed");
        if (!fields["titles"].empty()) answer = subs_bridge_call("titles", fields);
    }
    if (!answer) {
        app_log("subs: " + id + " — не поставились на таймлайн: " + answer.error());
        record_failure(dir, answer.error());
        return;
    }
    std::string track = track_of(*answer);
    int64_t lost = 0;
    if (const Json* l = member(*answer, "lost_edits"); l && l->is_number()) {
        double d = l->get<double>();
        if (std::floor(d) == d && std::fabs(d) < 9e15) lost = static_cast<int64_t>(d);
    }
    const Json* kept = member(*answer, "kept_edits");
    Json kept_value = kept ? *kept : Json(0);
    update_project_json(dir, [&](Json& r) {
        r["placed"] = track;
        r["place_err"] = "";
        r["kept_edits"] = kept_value;
        r["lost_edits"] = lost;
    });
}

void place_subs_as_made(const std::string& id, const fs::path& dir, bool keep) {
    const std::string kind = text_key(read_project_json(dir), "look_kind");
    std::error_code ec;
    const bool clips =
        kind == "fx" || (kind != "live" && !fs::is_regular_file(dir / "titles.json", ec) &&
                         fs::is_regular_file(dir / "clips.tsv", ec));
    if (clips)
        place_subs_clips(id, dir);
    else
        place_subs_titles(id, dir, keep);
}

}  // namespace cv::subs
