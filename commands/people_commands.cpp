// Commands of the community column and the presenter's clips. The async
// rows block on the web service (and the track upload on its encoder), so
// they run on the blocking pool.
#include "commands/args.h"
#include "commands/groups.h"
#include "people/api.h"
#include "people/avatar.h"
#include "people/host/clips.h"
#include "people/tracks.h"
#include "people/upload.h"

namespace cv::cmd {

namespace {

struct TrackUploadArgs {
    PathText path;
    NameText title;
};
auto json_record(TrackUploadArgs*) {
    using namespace json;
    return record<TrackUploadArgs>("TrackUploadArgs",
                                   field("path", &TrackUploadArgs::path, required),
                                   field("title", &TrackUploadArgs::title, required));
}

struct HostFilesArgs {
    NameList names;
    NameText ext;
};
auto json_record(HostFilesArgs*) {
    using namespace json;
    return record<HostFilesArgs>("HostFilesArgs", field("names", &HostFilesArgs::names, required),
                                 field("ext", &HostFilesArgs::ext, required));
}

// Decoded so that a value of the wrong kind is refused; the answer never
// depends on it.
using LiveArgs = One<"on", std::optional<bool>>;
using BodyArgs = One<"body", Json>;

}  // namespace

std::vector<Row> people_commands() {
    using namespace people;
    return {
        row<LiveArgs>("people_live", Kind::sync, [](const LiveArgs&) { return people_live(); }),
        row<BodyArgs>("people_api", Kind::async,
                      [](const BodyArgs& a) { return people_api(a.value); }),
        row<UrlArgs>("people_avatar", Kind::async,
                     [](const UrlArgs& a) { return people_avatar(a.value); }),
        row<DataArgs>("people_avatar_set", Kind::async,
                      [](const DataArgs& a) { return people_avatar_set(a.value); }),
        row<UrlArgs>("people_track_cache", Kind::async,
                     [](const UrlArgs& a) { return people_track_cache(a.value); }),
        row<TrackUploadArgs>(
            "people_track_upload", Kind::async,
            [](const TrackUploadArgs& a) { return people_track_upload(a.path, a.title); }),
        row<HostFilesArgs>("host_files", Kind::async,
                           [](const HostFilesArgs& a) { return host_files(a.names, a.ext); }),
    };
}

}  // namespace cv::cmd
