// Commands of the subtitle jobs: starting a project and cancelling its job.
#include "commands/groups.h"
#include "core/folders.h"
#include "subs/queue.h"
#include "subs/start.h"

namespace cv::cmd {

namespace {

struct SubsStartArgs {
    std::string media;
    std::optional<std::string> recipe;
    std::optional<bool> run;
};
inline auto json_record(SubsStartArgs*) {
    using namespace json;
    using A = SubsStartArgs;
    return record<A>("SubsStartArgs", field("media", &A::media, required),
                     field("recipe", &A::recipe), field("run", &A::run));
}

}  // namespace

std::vector<Row> subs_commands() {
    return {
        row<SubsStartArgs>("subs_start", Kind::async,
                           [](const SubsStartArgs& a) {
                               subs::note_job_event_target();
                               return subs::create_subs_project(a.media, a.recipe,
                                                                a.run.value_or(true));
                           }),
        row<One<"id", std::string>>("subs_cancel", Kind::async,
                                    [](const One<"id", std::string>& a) -> Status {
                                        subs::note_job_event_target();
                                        if (!is_valid_file_name(a.value)) return fail("bad_id");
                                        subs::cancel_project_job(subs::JobKind::subs, a.value);
                                        return {};
                                    }),
    };
}

}  // namespace cv::cmd
