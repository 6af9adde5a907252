// The program's own small commands: how it was started, the sound finder's
// stop, build facts, and the answers of features this build does not carry
// (no dock, no developer console, effects installed with the bridge). With
// CV_E2E_HOOKS=1 in the environment, the browser tests' "__e2e_emit" too.
#include <cstdlib>
#include <string_view>

#include "commands/args.h"
#include "commands/groups.h"
#include "core/desktop.h"
#include "core/events.h"
#include "sfx/audio_find.h"

namespace cv::cmd {

namespace {

// {event, payload, target}: emits a back-end event through the same road the
// features use; no target: every window.
struct E2eEmitArgs {
    NameText event;
    std::optional<Json> payload;
    std::optional<NameText> target;
};
auto json_record(E2eEmitArgs*) {
    using namespace json;
    return record<E2eEmitArgs>("E2eEmitArgs", field("event", &E2eEmitArgs::event, required),
                               field("payload", &E2eEmitArgs::payload),
                               field("target", &E2eEmitArgs::target));
}

void e2e_emit(const E2eEmitArgs& a) {
    const Json value = a.payload.value_or(Json(nullptr));
    if (a.target)
        emit_event_to(*a.target, a.event, value);
    else
        emit_event(a.event, value);
}

// The browser tests stand in for the hotkey and tray threads with it.
bool e2e_hooks_enabled() {
    const char* v = std::getenv("CV_E2E_HOOKS");
    return v && std::string_view(v) == "1";
}

}  // namespace

std::vector<Row> app_commands() {
    constexpr Kind sync = Kind::sync;
    std::vector<Row> rows = {
        row("launched_by_autostart", sync, [] { return autostart_launch_flag().load(); }),
        row("audio_find_stop", sync, [] { sfx::audio_find_stop_flag().store(true); }),
        row("dev_build", sync, [] { return false; }),
        row<One<"value", MessageText>>("dev_eval_result", sync, [](const auto&) {}),
        row("app_location_issue", sync, [] { return ""; }),
        row("clip_text", sync, [] {}),
        // The dock mode is stored by set_dock_mode but this build never docks.
        row("get_dock_mode", sync, [] { return false; }),
        row("upd_test_idle", sync, [] {}),
        row("install_effects_to_resolve", sync, [] { return 0; }),
    };
    if (e2e_hooks_enabled()) rows.push_back(row<E2eEmitArgs>("__e2e_emit", sync, &e2e_emit));
    return rows;
}

}  // namespace cv::cmd
