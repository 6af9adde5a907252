// Commands of the link downloader.
#include "commands/args.h"
#include "commands/groups.h"
#include "linkdl/commands.h"
#include "linkdl/preview.h"
#include "linkdl/probe.h"
#include "linkdl/storyboard.h"

namespace cv::cmd {

namespace {

struct StartArgs {
    NameText key;
    linkdl::StartOpts opts;
};
auto json_record(StartArgs*) {
    using namespace json;
    return record<StartArgs>("StartArgs", field("key", &StartArgs::key, required),
                             field("opts", &StartArgs::opts, required));
}

struct RemoveArgs {
    NameList ids;
    bool delete_files = false;
};
auto json_record(RemoveArgs*) {
    using namespace json;
    return record<RemoveArgs>("RemoveArgs", field("ids", &RemoveArgs::ids, required),
                              field("deleteFiles", &RemoveArgs::delete_files, required));
}

}  // namespace

std::vector<Row> linkdl_commands() {
    return {
        row("linkdl_state", Kind::async, &linkdl::linkdl_state),
        row<PathArgs>("linkdl_set_dir", Kind::async,
                      [](const PathArgs& a) { return linkdl::linkdl_set_dir(a.value); }),
        row("linkdl_tools_update", Kind::async, &linkdl::linkdl_tools_update),
        row<UrlArgs>("linkdl_probe", Kind::async,
                     [](const UrlArgs& a) { return linkdl::linkdl_probe(a.value); }),
        row<KeyArgs>("linkdl_storyboard", Kind::async,
                     [](const KeyArgs& a) { return linkdl::linkdl_storyboard(a.value); }),
        row<KeyArgs>("linkdl_preview", Kind::async,
                     [](const KeyArgs& a) { return linkdl::linkdl_preview(a.value); }),
        row<StartArgs>("linkdl_start", Kind::async,
                       [](const StartArgs& a) {
                           return reply_with(linkdl::enqueue_link_download(a.key, a.opts),
                                             linkdl::link_item_to_json);
                       }),
        row<IdArgs>("linkdl_retry", Kind::async,
                    [](const IdArgs& a) {
                        return reply_with(linkdl::linkdl_retry(a.value), linkdl::link_item_to_json);
                    }),
        row<IdArgs>("linkdl_cancel", Kind::async,
                    [](const IdArgs& a) { return linkdl::linkdl_cancel(a.value); }),
        row<RemoveArgs>("linkdl_remove", Kind::async,
                        [](const RemoveArgs& a) { linkdl::linkdl_remove(a.ids, a.delete_files); }),
        row("linkdl_clear_history", Kind::async, [] { linkdl::linkdl_clear_history(); }),
    };
}

}  // namespace cv::cmd
