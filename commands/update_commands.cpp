// The program's own updates: check, fetch ahead, install and restart, and
// the installer's last failure.
#include "commands/groups.h"
#include "update/download.h"
#include "update/handover.h"
#include "update/manifest.h"

namespace cv::cmd {

namespace {

struct QuietArgs {
    std::optional<bool> quiet;
};
auto json_record(QuietArgs*) {
    using namespace json;
    return record<QuietArgs>("QuietArgs", field("quiet", &QuietArgs::quiet));
}

}  // namespace

std::vector<Row> update_commands() {
    constexpr Kind sync = Kind::sync, async = Kind::async;
    return {
        row("upd_check", async, [] { return update::upd_check(); }),
        row("upd_prefetch", async, [] { return update::upd_prefetch(); }),
        row<QuietArgs>(
            "upd_install", async,
            [](const QuietArgs& a) { return update::upd_install(a.quiet.value_or(false)); }),
        row("upd_last_error", sync, [] { return update::upd_last_error(); }),
        // The other systems' road back after an update; this one restarts
        // through the installer.
        row<QuietArgs>("upd_relaunch", sync,
                       [](const QuietArgs&) -> Status { return fail("unsupported"); }),
    };
}

}  // namespace cv::cmd
