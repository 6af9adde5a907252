// Commands of the subtitle projects: starting, attaching the open timeline,
// listing, placing, restyling, deleting, the frame and SRT text, the styles,
// the feature's status and the subtitle editor.
#include "commands/args.h"
#include "commands/groups.h"
#include "core/folders.h"
#include "music/job.h"
#include "subs/editor.h"
#include "subs/manage.h"
#include "subs/project.h"
#include "subs/queue.h"
#include "subs/start.h"
#include "subs/styles.h"

namespace cv::cmd {

namespace {

// A style recipe: a small JSON text the page writes.
using RecipeText = BoundedText<1024 * 1024>;

struct SubsStartArgs {
    PathText media;
    std::optional<RecipeText> recipe;
    std::optional<bool> run;
};
inline auto json_record(SubsStartArgs*) {
    using namespace json;
    using A = SubsStartArgs;
    return record<A>("SubsStartArgs", field("media", &A::media, required),
                     field("recipe", &A::recipe), field("run", &A::run));
}

struct SubsRestyleArgs {
    NameText id;
    RecipeText recipe;
};
inline auto json_record(SubsRestyleArgs*) {
    using namespace json;
    using A = SubsRestyleArgs;
    return record<A>("SubsRestyleArgs", field("id", &A::id, required),
                     field("recipe", &A::recipe, required));
}

struct SubsRenderArgs {
    NameText id;
    std::optional<bool> mov;
};
inline auto json_record(SubsRenderArgs*) {
    using namespace json;
    using A = SubsRenderArgs;
    return record<A>("SubsRenderArgs", field("id", &A::id, required), field("mov", &A::mov));
}

struct SubsEditApiArgs {
    NameText id;
    NameText path;
    std::optional<Json> body;
};
inline auto json_record(SubsEditApiArgs*) {
    using namespace json;
    using A = SubsEditApiArgs;
    return record<A>("SubsEditApiArgs", field("id", &A::id, required),
                     field("path", &A::path, required), field("body", &A::body));
}

// Commands that only report answer their fallback when the work fails
// unexpectedly, never an error.
template <class F>
Json or_fallback(F&& work, Json fallback) {
    try {
        return work();
    } catch (...) {
        return fallback;
    }
}

Json as_array(std::vector<Json> items) {
    Json a = Json::array();
    for (auto& i : items) a.push_back(std::move(i));
    return a;
}

}  // namespace

std::vector<Row> subs_commands() {
    using namespace subs;
    return {
        row<SubsStartArgs>("subs_start", Kind::async,
                           [](const SubsStartArgs& a) {
                               note_job_event_target();
                               return create_subs_project(a.media, a.recipe, a.run.value_or(true));
                           }),
        row<IdArgs>("subs_cancel", Kind::async,
                    [](const IdArgs& a) -> Status {
                        note_job_event_target();
                        if (!is_valid_file_name(a.value)) return fail("bad_id");
                        cancel_project_job(JobKind::subs, a.value);
                        return {};
                    }),
        row("subs_attach", Kind::async,
            [] {
                note_job_event_target();
                return attach_timeline_project();
            }),
        row("subs_timeline", Kind::async,
            [] {
                note_job_event_target();
                return or_fallback([] { return lookup_timeline_project(); },
                                   Json{{"ok", false}, {"err", "panic"}});
            }),
        row("subs_projects", Kind::async,
            [] {
                note_job_event_target();
                return or_fallback([] { return as_array(projects_newest_first()); }, Json::array());
            }),
        row<IdArgs>("subs_project", Kind::async,
                    [](const IdArgs& a) {
                        note_job_event_target();
                        return project_record(a.value);
                    }),
        row<IdArgs>("subs_delete", Kind::async,
                    [](const IdArgs& a) {
                        // The project's music job ends before its folder goes.
                        if (subs::project_dir(a.value)) music::stop_music_job_and_wait(a.value);
                        return delete_project(a.value);
                    }),
        row<IdArgs>("subs_place", Kind::async,
                    [](const IdArgs& a) {
                        note_job_event_target();
                        return place_subs_project(a.value);
                    }),
        row<IdArgs>("subs_unplace", Kind::async,
                    [](const IdArgs& a) {
                        note_job_event_target();
                        return unplace_subs_project(a.value);
                    }),
        row("subs_frame", Kind::async,
            [] {
                note_job_event_target();
                return grab_timeline_frame();
            }),
        row<IdArgs>("subs_srt", Kind::async,
                    [](const IdArgs& a) { return read_project_srt(a.value); }),
        row<SubsRestyleArgs>("subs_restyle", Kind::async,
                             [](const SubsRestyleArgs& a) {
                                 note_job_event_target();
                                 return restyle_project(a.id, a.recipe);
                             }),
        row<IdArgs>("subs_resume", Kind::async,
                    [](const IdArgs& a) {
                        note_job_event_target();
                        return resume_project(a.value);
                    }),
        row<SubsRenderArgs>("subs_render", Kind::async,
                            [](const SubsRenderArgs& a) {
                                note_job_event_target();
                                return render_project(a.id, a.mov.value_or(false));
                            }),
        row("subs_styles", Kind::async,
            [] { return or_fallback([] { return as_array(list_style_cards()); }, Json::array()); }),
        row("subs_status", Kind::async,
            [] {
                note_job_event_target();
                return or_fallback([] { return subs_feature_status(); }, Json(nullptr));
            }),
        row<IdArgs>("subs_edit_open", Kind::async,
                    [](const IdArgs& a) { return open_subs_editor(a.value); }),
        row<IdArgs>("subs_edit_close", Kind::async,
                    [](const IdArgs& a) { return close_subs_editor(a.value); }),
        row<SubsEditApiArgs>("subs_edit_api", Kind::async,
                             [](const SubsEditApiArgs& a) {
                                 return subs_edit_api(a.id, a.path, a.body.value_or(Json(nullptr)));
                             }),
    };
}

}  // namespace cv::cmd
