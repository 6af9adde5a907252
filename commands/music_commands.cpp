// Music for the timeline: the music jobs of a project and the fragment
// cutter of the music screen.
#include "commands/args.h"
#include "commands/groups.h"
#include "music/actions.h"
#include "music/cut.h"
#include "music/place.h"
#include "music/snapshot.h"
#include "subs/project.h"
#include "subs/queue.h"

namespace cv::cmd {

namespace {

struct MusicRunArgs {
    NameText id;
    std::vector<Json> own;
    std::optional<bool> one;
};
inline auto json_record(MusicRunArgs*) {
    using namespace json;
    using A = MusicRunArgs;
    return record<A>("MusicRunArgs", field("id", &A::id, required), field("own", &A::own, required),
                     field("one", &A::one));
}

struct RerollArgs {
    NameText id;
    uint64_t n = 0;
};
inline auto json_record(RerollArgs*) {
    using namespace json;
    using A = RerollArgs;
    return record<A>("RerollArgs", field("id", &A::id, required), field("n", &A::n, required));
}

struct VolumeArgs {
    NameText id;
    double under = 0;
};
inline auto json_record(VolumeArgs*) {
    using namespace json;
    using A = VolumeArgs;
    return record<A>("VolumeArgs", field("id", &A::id, required),
                     field("under", &A::under, required));
}

}  // namespace

std::vector<Row> music_commands() {
    return {
        row<MusicRunArgs>("music_run", Kind::async,
                          [](const MusicRunArgs& a) {
                              return music::music_run(a.id, a.own, a.one.value_or(false));
                          }),
        row<IdArgs>("music_state", Kind::async,
                    [](const IdArgs& a) {
                        return reply_with(subs::project_dir(a.value),
                                          [&](const std::filesystem::path& dir) {
                                              return music::music_job_snapshot(a.value, dir);
                                          });
                    }),
        row<IdArgs>(
            "music_cancel", Kind::async,
            [](const IdArgs& a) { subs::cancel_project_job(subs::JobKind::music, a.value); }),
        row<RerollArgs>("music_reroll", Kind::async,
                        [](const RerollArgs& a) { return music::reroll_music_section(a.id, a.n); }),
        row<IdArgs>("music_refit", Kind::async,
                    [](const IdArgs& a) { return music::music_refit(a.value); }),
        row<VolumeArgs>("music_volume", Kind::async,
                        [](const VolumeArgs& a) { return music::music_volume(a.id, a.under); }),
        row<IdArgs>("music_place", Kind::async,
                    [](const IdArgs& a) {
                        subs::note_job_event_target();
                        return music::music_place(a.value);
                    }),
        row<IdArgs>("music_unplace", Kind::async,
                    [](const IdArgs& a) {
                        subs::note_job_event_target();
                        return music::music_unplace(a.value);
                    }),
        row<music::SegmentArgs>("music_segment", Kind::async, &music::cut_music_fragment),
    };
}

}  // namespace cv::cmd
