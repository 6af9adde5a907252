// Footage previews: the cache limit and clearing. All run as tasks.
#include "commands/groups.h"
#include "previews/cache.h"

namespace cv::cmd {

std::vector<Row> previews_commands() {
    using namespace previews;
    return {
        row<One<"gb", double>>("footage_set_cache_limit", Kind::async,
                               [](const One<"gb", double>& a) { set_cache_limit(a.value); }),
        row("footage_cache_clear", Kind::async, [] { return clear_preview_cache(); }),
    };
}

}  // namespace cv::cmd
