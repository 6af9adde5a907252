// Where the cloud library is kept: report it, and move it (a long move, so
// the asynchronous row hands it to the blocking pool and waits there).
#include "cloud/mirror_dirs.h"
#include "commands/groups.h"
#include "core/lib_store.h"
#include "core/runtime.h"

namespace cv::cmd {

namespace {

// No path (or null): back to the default place.
struct SetLibStoreArgs {
    std::optional<std::string> path;
};
auto json_record(SetLibStoreArgs*) {
    using namespace json;
    return record<SetLibStoreArgs>("SetLibStoreArgs", field("path", &SetLibStoreArgs::path));
}

}  // namespace

std::vector<Row> lib_store_commands() {
    return {
        row("get_lib_store", Kind::sync, [] { return get_lib_store(lib_store_cloud_folders()); }),
        row<SetLibStoreArgs>("set_lib_store", Kind::async,
                             [](const SetLibStoreArgs& a) {
                                 return spawn_app_task([path = a.path]() -> Result<std::string> {
                                     return set_lib_store(lib_store_cloud_folders(), path);
                                 });
                             }),
    };
}

}  // namespace cv::cmd
