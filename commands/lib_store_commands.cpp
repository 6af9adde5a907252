// Where the cloud library is kept: report it, and move it (a long move, so
// the asynchronous row hands it to the blocking pool and waits there).
#include "cloud/mirror_dirs.h"
#include "commands/groups.h"
#include "core/lib_store.h"
#include "core/runtime.h"

namespace cv::cmd {

std::vector<Row> lib_store_commands() {
    return {
        Row{"get_lib_store", Kind::sync,
            [](const Call&) -> Reply {
                return json::to_json(get_lib_store(lib_store_cloud_folders()));
            }},
        Row{"set_lib_store", Kind::async,
            [](const Call& c) -> Reply {
                auto path = opt_arg<std::string>(c, "path");
                if (!path) return fail(path.error());
                auto done = spawn_app_task([path = *path]() -> Result<std::string> {
                    return set_lib_store(lib_store_cloud_folders(), path);
                });
                if (!done) return fail(done.error());
                return Json(*done);
            }},
    };
}

}  // namespace cv::cmd
