// Where the cloud library is kept: report it, and move it (a long move, so
// the asynchronous row hands it to the blocking pool and waits there).
#include "cloud/mirror_dirs.h"
#include "commands/args.h"
#include "commands/groups.h"
#include "core/lib_store.h"
#include "core/runtime.h"

namespace cv::cmd {

std::vector<Row> lib_store_commands() {
    return {
        row("get_lib_store", Kind::async, [] { return get_lib_store(lib_store_cloud_folders()); }),
        // No path (or null): back to the default place.
        row<OptPathArgs>("set_lib_store", Kind::async,
                         [](const OptPathArgs& a) {
                             return spawn_app_task([path = a.value]() -> Result<std::string> {
                                 return set_lib_store(lib_store_cloud_folders(), path);
                             });
                         }),
    };
}

}  // namespace cv::cmd
