// Commands of the Resolve bridge: presence, bridge liveness, the plug-in
// autoconnect switch and the task channel.
#include "commands/groups.h"
#include "resolve/folders.h"
#include "resolve/install.h"
#include "resolve/task_runner.h"

namespace cv::cmd {

std::vector<Row> resolve_commands() {
    return {
        {"davinci_bridge_alive", Kind::sync,
         [](const Call&) -> Reply { return Json(resolve::davinci_bridge_alive()); }},
        {"is_davinci_present", Kind::sync,
         [](const Call&) -> Reply { return Json(resolve::is_davinci_present()); }},
        {"wi_autoconnect_state", Kind::sync,
         [](const Call&) -> Reply { return json::to_json(resolve::wi_autoconnect_state()); }},
        // Blocks for as long as the task runs: an async row, so it runs on
        // the blocking pool.
        {"davinci_cmd", Kind::async,
         [](const Call& call) -> Reply {
             auto op = arg<std::string>(call, "op");
             if (!op) return fail(op.error());
             auto args = opt_arg<Json>(call, "args");
             if (!args) return fail(args.error());
             return resolve::run_bridge_task(*op, args->value_or(Json(nullptr)));
         }},
    };
}

}  // namespace cv::cmd
