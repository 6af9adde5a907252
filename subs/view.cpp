#include "subs/view.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "core/folders.h"
#include "core/text.h"
#include "platform/walk.h"
#include "subs/project.h"
#include "subs/queue.h"

namespace cv::subs {

namespace {

bool is_regular_entry(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Size above zero: the path as text and its modification time.
struct Output {
    std::string path;
    uint64_t mtime = 0;
};
Output look_at(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || st.st_size <= 0 || !S_ISREG(st.st_mode)) return {};
    return {utf8_lossy(p.string()), st.st_mtime > 0 ? static_cast<uint64_t>(st.st_mtime) : 0};
}

Json float_or_null(double v) {
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}

uint32_t low_u32(const Json& facts, const char* key) {
    const Json* v = member(facts, key);
    if (!v || !v->is_number_integer()) return 0;
    if (v->is_number_unsigned()) return static_cast<uint32_t>(v->get<uint64_t>());
    int64_t i = v->get<int64_t>();
    return i < 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(i));
}

// The media facts (dur, w, h, fps) of words.json or timeline.json, kept by
// file, size and modification time: a listing then never parses the large
// words files again.
struct FactsCache {
    struct Kept {
        off_t size;
        struct timespec mtime;
        Json facts;
    };
    std::mutex mu;
    std::unordered_map<std::string, Kept> by_path;
};
FactsCache& facts_cache() {
    static FactsCache c;
    return c;
}

Json facts_of(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const std::string key = file.string();
    {
        std::lock_guard lock(facts_cache().mu);
        auto it = facts_cache().by_path.find(key);
        if (it != facts_cache().by_path.end() && it->second.size == st.st_size &&
            it->second.mtime.tv_sec == st.st_mtim.tv_sec &&
            it->second.mtime.tv_nsec == st.st_mtim.tv_nsec)
            return it->second.facts;
    }
    Json whole = read_json_file(file);
    if (whole.is_null()) return nullptr;
    Json facts = Json::object();
    for (const char* k : {"dur", "w", "h", "fps"})
        if (const Json* v = member(whole, k)) facts[k] = *v;
    std::lock_guard lock(facts_cache().mu);
    facts_cache().by_path[key] = FactsCache::Kept{st.st_size, st.st_mtim, facts};
    return facts;
}

}  // namespace

Json build_project_view(const std::string& id, const fs::path& dir) {
    Json rec = read_project_json(dir);
    if (!rec.is_object()) rec = Json::object();
    Json facts = facts_of(dir / "words.json");
    if (facts.is_null()) facts = facts_of(dir / "timeline.json");

    std::string mov_key = text_key(rec, "mov");
    fs::path movie = mov_key.empty() ? dir / "out.mov" : fs::path(mov_key);
    fs::path main_out = is_regular_entry(dir / "titles.json") ? dir / "titles.json"
                        : is_regular_entry(dir / "clips.tsv") ? dir / "clips.tsv"
                                                              : movie;
    std::optional<fs::path> srt;
    fs::path movie_srt = movie;
    movie_srt += ".srt";
    if (is_regular_entry(dir / "subs.srt"))
        srt = dir / "subs.srt";
    else if (is_regular_entry(movie_srt))
        srt = movie_srt;

    Output out = look_at(main_out);
    Output mov = look_at(movie);
    bool running = is_subs_project_running(id);
    std::string state = text_key(rec, "state");
    if (!running && (state == "queue" || state == "words" || state == "phrases" ||
                     state == "render" || state == "place"))
        state = "stopped";

    Json v = Json::object();
    v["id"] = id;
    v["dir"] = utf8_lossy(dir.string());
    v["name"] = text_key(rec, "name");
    v["media"] = text_key(rec, "media");
    const Json* created = member(rec, "created");
    v["created"] = created && created->is_number_unsigned() ? created->get<uint64_t>() : 0;
    v["recipe"] = text_key(rec, "recipe");
    v["state"] = state;
    v["err"] = text_key(rec, "err");
    v["err_text"] = text_key(rec, "err_text");
    const Json* h = member(rec, "heuristic");
    v["heuristic"] = h && h->is_boolean() ? h->get<bool>() : false;
    v["dur"] = float_or_null(number_key(facts, "dur", 0));
    v["w"] = low_u32(facts, "w");
    v["h"] = low_u32(facts, "h");
    v["fps"] = float_or_null(number_key(facts, "fps", 0));
    v["out"] = out.path;
    v["mov"] = mov.path;
    v["srt"] = srt && is_regular_entry(*srt) ? utf8_lossy(srt->string()) : std::string();
    v["out_mtime"] = out.path.empty() ? 0 : out.mtime;
    v["running"] = running;
    std::string kind = text_key(rec, "kind");
    v["kind"] = kind.empty() ? std::string("file") : kind;
    v["project"] = text_key(rec, "project");
    v["timeline"] = text_key(rec, "timeline");
    v["placed"] = text_key(rec, "placed");
    v["place_err"] = text_key(rec, "place_err");
    const Json* lost = member(rec, "lost_edits");
    v["lost_edits"] = lost && lost->is_number_integer() && !lost->is_number_unsigned()
                          ? lost->get<int64_t>()
                      : lost && lost->is_number_unsigned() &&
                              lost->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)
                          ? static_cast<int64_t>(lost->get<uint64_t>())
                          : 0;
    v["look_kind"] = text_key(rec, "look_kind");
    return v;
}

std::vector<Json> list_projects() {
    std::vector<Json> out;
    platform::WalkOptions o;
    o.max_depth = 0;
    o.symlinks = platform::Symlinks::follow;
    (void)platform::walk_tree(projects_dir(), o, [&](const platform::WalkEntry& e) {
        fs::path dir{std::string(e.path)};
        std::string name = utf8_lossy(e.name);
        if (is_regular_entry(dir / "project.json") && is_valid_file_name(name))
            out.push_back(build_project_view(name, dir));
        return platform::Visit::next;
    });
    return out;
}

}  // namespace cv::subs
