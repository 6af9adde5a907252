#include "subs/job.h"

#include "core/files.h"
#include "core/folders.h"
#include "subs/engine.h"
#include "subs/placement.h"
#include "subs/project.h"
#include "subs/styles.h"
#include "subs/timeline.h"

namespace cv::subs {

namespace {

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool heuristic_in(const std::vector<std::string>& infos) {
    for (const auto& t : infos)
        if (t.size() >= 9 && t.compare(0, 9, "heuristic") == 0) return true;
    return false;
}

JobResult<> engine(const std::string& id, std::vector<std::string> args,
                   std::vector<std::string>& infos) {
    auto r = run_subs_engine(id, args, infos);
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace

JobResult<> run_subs_job(const fs::path& dir, const std::string& id, JobStartMode mode,
                         std::vector<std::string>& infos, std::string& used_recipe) {
    used_recipe.clear();
    const Json record = read_project_json(dir);
    const bool timeline = text_key(record, "kind") == "timeline";
    const bool phrases_ok = has_key(record, "phrases_ok");
    const std::string d = dir.string();

    if (mode == JobStartMode::Full) {
        if (timeline) {
            if (auto r = check_timeline_reedit(dir); !r) return r;
        }
        if (!present(dir / "words.json")) {
            set_project_state(dir, id, "words");
            if (auto r = write_subs_segments(id, dir, infos); !r) return r;
        }
        std::error_code ec;
        auto resp_size = fs::file_size(dir / "resp.txt", ec);
        if (ec || resp_size == 0 || !phrases_ok) {
            set_project_state(dir, id, "phrases");
            if (auto r = engine(id, {"subs", "phrases", d}, infos); !r) return r;
            bool heuristic = heuristic_in(infos);
            update_project_json(dir, [&](Json& r) {
                r["phrases_ok"] = true;
                r["heuristic"] = heuristic;
            });
        }
    }

    used_recipe = normalize_recipe(read_project_recipe(dir));
    auto subs = subs_folder();
    // Without the downloaded styles the engine draws its built-in style as
    // an effect look: the job still finishes and its clips still go on.
    const bool builtin = !subs || !present(*subs / "styles.json");
    const std::string s = subs ? subs->string() : std::string();
    const bool has_job = present(dir / "job" / "job.json");

    std::optional<std::string> look;
    if (builtin)
        look = builtin_look_recipe();
    else if (auto catalog = read_file(*subs / "catalog.tsv"))
        look = look_recipe(*catalog, used_recipe);

    if (mode == JobStartMode::RenderMovie) {
        // The overlay movie of the project's style, handed over in the
        // project view's `mov`; nothing is placed.
        if (!has_job)
            if (auto r = engine(id, {"subs", "job", d, look.value_or("")}, infos); !r) return r;
        set_project_state(dir, id, "render");
        if (auto r = engine(id, {"subs", "render", d, s}, infos); !r) return r;
        std::error_code ec;
        auto size = fs::file_size(dir / "out.mov", ec);
        if (ec || size == 0) return job_fail("no_mov");
        return {};
    }

    if (look) {
        const char* step = has_job && mode != JobStartMode::Full ? "restyle" : "job";
        if (auto r = engine(id, {"subs", step, d, *look}, infos); !r) return r;
        set_project_state(dir, id, "render");
        if (auto r = engine(id, {"subs", "render", d, s}, infos); !r) return r;
        update_project_json(dir, [](Json& r) { r["look_kind"] = "fx"; });
        if (timeline) {
            remember_output_cut(dir, subs_output_cut(dir));
            set_project_state(dir, id, "place");
            place_subs_clips(id, dir);
        }
        return {};
    }
    if (!(has_job && mode != JobStartMode::Full)) {
        if (auto r = engine(id, {"subs", "job", d, ""}, infos); !r) return r;
    }
    set_project_state(dir, id, "titles");
    if (auto r = engine(id, {"subs", "titles", d, used_recipe, s}, infos); !r) return r;
    update_project_json(dir, [](Json& r) { r["look_kind"] = "live"; });
    if (timeline) {
        remember_output_cut(dir, subs_output_cut(dir));
        set_project_state(dir, id, "place");
        place_subs_titles(id, dir, mode == JobStartMode::RestyleKeepEdits);
    }
    return {};
}

}  // namespace cv::subs
