// Commands of the Resolve bridge: presence, bridge liveness, the plug-in
// autoconnect switch and the task channel.
#include "commands/args.h"
#include "commands/groups.h"
#include "resolve/folders.h"
#include "resolve/install.h"
#include "resolve/task_runner.h"

namespace cv::cmd {

namespace {

struct BridgeTaskArgs {
    NameText op;
    std::optional<Json> args;
};
auto json_record(BridgeTaskArgs*) {
    using namespace json;
    return record<BridgeTaskArgs>("BridgeTaskArgs", field("op", &BridgeTaskArgs::op, required),
                                  field("args", &BridgeTaskArgs::args));
}

}  // namespace

std::vector<Row> resolve_commands() {
    return {
        row("davinci_bridge_alive", Kind::sync, &resolve::davinci_bridge_alive),
        row("is_davinci_present", Kind::sync, &resolve::is_davinci_present),
        row("wi_autoconnect_state", Kind::sync, &resolve::wi_autoconnect_state),
        // Blocks for as long as the task runs: an async row, so it runs on
        // the blocking pool.
        row<BridgeTaskArgs>("davinci_cmd", Kind::async,
                            [](const BridgeTaskArgs& a) {
                                return resolve::run_bridge_task(a.op,
                                                                a.args.value_or(Json(nullptr)));
                            }),
    };
}

}  // namespace cv::cmd
