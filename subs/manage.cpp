#include "subs/manage.h"

#include <algorithm>
#include <atomic>
#include <ctime>

#include "core/files.h"
#include "core/folders.h"
#include "core/text.h"
#include "platform/trash.h"
#include "subs/bridge.h"
#include "subs/editor.h"
#include "subs/engine.h"
#include "subs/placement.h"
#include "subs/project.h"
#include "subs/queue.h"
#include "subs/styles.h"
#include "subs/timeline.h"
#include "subs/view.h"

namespace cv::subs {

namespace {

bool entry_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

uint64_t now_seconds() {
    std::time_t t = std::time(nullptr);
    return t > 0 ? static_cast<uint64_t>(t) : 0;
}

// A whole file that is valid UTF-8; none otherwise.
std::optional<std::string> read_utf8(const fs::path& p) {
    auto bytes = read_file(p);
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

std::atomic<uint64_t> g_frame_counter{0};

}  // namespace

bool is_valid_recipe(std::string_view recipe) {
    if (recipe.empty() || recipe.size() > 39) return false;
    return std::all_of(recipe.begin(), recipe.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

Result<Json> attach_timeline_project() {
    auto tl = subs_bridge_call("timeline", Json::object());
    if (!tl) return fail(tl.error());
    const std::string project = text_key(*tl, "project"), timeline = text_key(*tl, "name");
    const std::string id = timeline_project_id(project, timeline);
    const fs::path dir = projects_dir() / id;
    if (!is_regular(dir / "project.json")) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return fail(ec.message());
        (void)write_file_atomic(dir / "timeline.json", project_json_text(*tl));
        Json r = Json::object();
        r["kind"] = "timeline";
        r["project"] = project;
        r["timeline"] = timeline;
        r["name"] = timeline;
        r["created"] = now_seconds();
        r["recipe"] = "";
        r["state"] = "new";
        r["media"] = "";
        write_project_json(dir, r);
    }
    return build_project_view(id, dir);
}

Json lookup_timeline_project() {
    Json out = Json::object();
    auto tl = subs_bridge_call("timeline", Json::object());
    if (!tl) {
        out["ok"] = false;
        out["err"] = tl.error();
        return out;
    }
    const std::string id = timeline_project_id(text_key(*tl, "project"), text_key(*tl, "name"));
    const fs::path dir = projects_dir() / id;
    out["ok"] = true;
    out["tl"] = std::move(*tl);
    out["id"] = id;
    out["proj"] = is_regular(dir / "project.json") ? build_project_view(id, dir) : Json(nullptr);
    return out;
}

std::vector<Json> projects_newest_first() {
    std::vector<Json> all = list_projects();
    std::stable_sort(all.begin(), all.end(), [](const Json& a, const Json& b) {
        return a["created"].get<uint64_t>() > b["created"].get<uint64_t>();
    });
    return all;
}

Result<Json> project_record(std::string_view id) {
    auto dir = project_dir(id);
    if (!dir) return fail(dir.error());
    return build_project_view(std::string(id), *dir);
}

Status delete_project(std::string_view id) {
    auto dir = project_dir(id);
    if (!dir) return fail(dir.error());
    const std::string key(id);
    // Nothing of the project may still write into the folder once it moves.
    cancel_project_job(JobKind::subs, key);
    cancel_project_job(JobKind::music, key);
    stop_subs_editor(key);
    return platform::recycle_delete(*dir);
}

Result<Json> place_subs_project(std::string_view id) {
    auto dir = project_dir(id);
    if (!dir) return fail(dir.error());
    if (!is_regular(*dir / "titles.json") && !is_regular(*dir / "clips.tsv")) return fail("no_out");
    const std::string key(id);
    if (is_subs_project_running(key)) return fail("busy");
    if (auto check = check_output_cut(*dir, subs_output_cut(*dir)); !check)
        return fail(check.error().code);
    place_subs_as_made(key, *dir, true);
    return build_project_view(key, *dir);
}

Result<Json> unplace_subs_project(std::string_view id) {
    auto dir = project_dir(id);
    if (!dir) return fail(dir.error());
    const std::string track = text_key(read_project_json(*dir), "placed");
    if (!track.empty()) {
        // A track of that name on another timeline is not this project's.
        if (auto open = project_timeline_open(*dir); !open) return fail(open.error());
        Json args = Json::object();
        args["track"] = track;
        if (auto r = subs_bridge_call("remove", args); !r) return fail(r.error());
    }
    update_project_json(*dir, [](Json& r) { r["placed"] = ""; });
    return build_project_view(std::string(id), *dir);
}

Result<Json> grab_timeline_frame() {
    auto root = studio_data_dir();
    if (!root) return fail("disk");
    const fs::path folder = *root / "subs_frame";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    const uint64_t n = g_frame_counter.fetch_add(1);
    const fs::path file = folder / ((n & 1) ? "frame1.jpg" : "frame0.jpg");
    fs::remove(file, ec);
    Json args = Json::object();
    args["path"] = path_to_string(file);
    auto r = subs_bridge_call("frame", args);
    if (!r) return fail(r.error());
    if (!entry_exists(file)) return fail("frame");
    Json out = Json::object();
    out["path"] = path_to_string(file);
    const Json* tc = member(*r, "tc");
    out["tc"] = tc ? *tc : Json(nullptr);
    return out;
}

Result<std::string> read_project_srt(std::string_view id) {
    auto dir = project_dir(id);
    if (!dir) return fail(dir.error());
    if (auto text = read_utf8(*dir / "subs.srt")) return std::move(*text);
    // The SRT beside the movie the project's view shows.
    const std::string mov = text_key(read_project_json(*dir), "mov");
    fs::path movie_srt = mov.empty() ? *dir / "out.mov" : fs::path(mov);
    movie_srt += ".srt";
    if (auto text = read_utf8(movie_srt)) return std::move(*text);
    return fail("no_srt");
}

Status restyle_project(std::string_view id, std::string_view recipe) {
    auto dir = project_dir(id);
    if (!dir) return fail(dir.error());
    if (!is_valid_recipe(recipe)) return fail("bad_recipe");
    update_project_json(*dir, [&](Json& r) { r["recipe"] = std::string(recipe); });
    if (text_key(read_project_json(*dir), "state") == "new") return {};
    JobStartMode mode = JobStartMode::Full;
    if (is_regular(*dir / "words.json") && is_regular(*dir / "resp.txt"))
        mode = is_regular(*dir / "titles.json") ? JobStartMode::RestyleKeepEdits
                                                : JobStartMode::Restyle;
    // The recipe is stored already and the job reads the stored one, so a
    // second restyle while this one waits is not overwritten by the first.
    start_subs_queue(std::string(id), mode, std::nullopt);
    return {};
}

Status resume_project(std::string_view id) {
    auto dir = project_dir(id);
    if (!dir) return fail(dir.error());
    start_subs_queue(std::string(id), JobStartMode::Full, std::nullopt);
    return {};
}

Status render_project(std::string_view id, bool movie) {
    auto dir = project_dir(id);
    if (!dir) return fail(dir.error());
    start_subs_queue(std::string(id), movie ? JobStartMode::RenderMovie : JobStartMode::Restyle,
                     std::nullopt);
    return {};
}

Json subs_feature_status() {
    auto root = studio_data_dir();
    std::string engine = "none";
    if (locate_subs_engine())
        engine = "ok";
    else if (root && entry_exists(*root / "helper" / "lbhelper" / "lbhelper"))
        engine = "old";
    bool style = root && entry_exists(*root / "subs" / "styles.json") &&
                 entry_exists(*root / "subs" / "catalog.tsv");
    Json out = Json::object();
    out["engine"] = engine;
    out["style"] = style;
    out["dir"] = path_to_string(projects_dir());
    out["mock"] = false;
    return out;
}

}  // namespace cv::subs
