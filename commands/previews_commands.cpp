// Footage previews: the queue commands, on-demand views and scrub sheets,
// the cache limit and clearing, the folder peek and posters of loose files.
// All run as tasks.
#include "commands/args.h"
#include "commands/groups.h"
#include "previews/cache.h"
#include "previews/ondemand.h"
#include "previews/peek.h"
#include "previews/queue.h"
#include "previews/thumbs.h"

namespace cv::cmd {

namespace {

struct PrepareArgs {
    NameList ids;
    bool front = false;
};
inline auto json_record(PrepareArgs*) {
    using namespace json;
    return record<PrepareArgs>("PrepareArgs", field("ids", &PrepareArgs::ids, required),
                               field("front", &PrepareArgs::front, required));
}

Reply item_reply(Result<footage::FootItem> item) {
    return reply_with(std::move(item), footage::footage_item_to_json);
}

}  // namespace

std::vector<Row> previews_commands() {
    using namespace previews;
    return {
        row<PrepareArgs>("footage_prepare", Kind::async,
                         [](const PrepareArgs& a) { footage_prepare(a.ids, a.front); }),
        row<IdsArgs>("footage_loop", Kind::async, [](const IdsArgs& a) { footage_loop(a.value); }),
        row<OnArgs>("footage_prepare_all", Kind::async,
                    [](const OnArgs& a) { footage_prepare_all(a.value); }),
        row("footage_available", Kind::async, [] { return footage_available(); }),
        row<IdArgs>("footage_view", Kind::async,
                    [](const IdArgs& a) {
                        return item_reply(prepare_footage_view(a.value, PreviewKind::view));
                    }),
        row<IdArgs>("footage_scrub", Kind::async,
                    [](const IdArgs& a) {
                        return item_reply(prepare_footage_view(a.value, PreviewKind::scrub));
                    }),
        row<One<"gb", double>>("footage_set_cache_limit", Kind::async,
                               [](const One<"gb", double>& a) { set_cache_limit(a.value); }),
        row("footage_cache_clear", Kind::async, [] { return clear_preview_cache(); }),
        row<PathArgs>("footage_peek", Kind::async,
                      [](const PathArgs& a) { return peek_folder(a.value); }),
        row<PathsArgs>("footage_thumbs", Kind::async,
                       [](const PathsArgs& a) { queue_thumbs(a.value); }),
        row("footage_thumbs_cancel", Kind::async, [] { cancel_thumbs(); }),
    };
}

}  // namespace cv::cmd
