#include "commands/dispatcher.h"

#include <cstdlib>
#include <exception>
#include <string_view>
#include <unordered_map>

#include "core/events.h"
#include "core/runtime.h"

namespace cv::cmd {

std::atomic<bool>& autostart_launch_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<bool>& audio_find_stop_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<uint64_t>& browser_login_cancel_count() {
    static std::atomic<uint64_t> count{0};
    return count;
}

namespace {

using InlineAnswer = Reply (*)(const Call&);

// The commands the dispatcher answers itself: no handler, no feature behind.
const std::unordered_map<std::string_view, InlineAnswer>& inline_commands() {
    static const std::unordered_map<std::string_view, InlineAnswer> table = {
        {"launched_by_autostart",
         [](const Call&) -> Reply { return Json(autostart_launch_flag().load()); }},
        {"audio_find_stop",
         [](const Call&) -> Reply {
             audio_find_stop_flag().store(true);
             return Json(nullptr);
         }},
        {"browser_login_cancel",
         [](const Call&) -> Reply {
             browser_login_cancel_count().fetch_add(1);
             return Json(nullptr);
         }},
        {"dev_build", [](const Call&) -> Reply { return Json(false); }},
        {"dev_eval_result",
         [](const Call& call) -> Reply {
             auto value = arg<std::string>(call, "value");
             if (!value) return fail(std::move(value.error()));
             return Json(nullptr);
         }},
        {"app_location_issue", [](const Call&) -> Reply { return Json(""); }},
        {"clip_text", [](const Call&) -> Reply { return Json(nullptr); }},
        // The dock mode is stored by set_dock_mode but this build never docks.
        {"get_dock_mode", [](const Call&) -> Reply { return Json(false); }},
        {"upd_test_idle", [](const Call&) -> Reply { return Json(nullptr); }},
        {"install_effects_to_resolve", [](const Call&) -> Reply { return Json(0); }},
    };
    return table;
}

// A handler that throws still answers its call once, with the exception's text.
Reply run_guarded(const Row& row, const Call& call) {
    try {
        return row.run(call);
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("command " + call.name + " failed");
    }
}

void run_row(const Row& row, Call call, Respond respond) {
    if (row.kind == Kind::sync) {
        respond(run_guarded(row, call));
        return;
    }
    // The task owns the call; nobody waits for it, it alone answers.
    const Row* r = &row;
    spawn_blocking([r, call = std::move(call), respond = std::move(respond)]() {
        respond(run_guarded(*r, call));
    });
}

// The browser tests stand in for the hotkey and tray threads: with
// CV_E2E_HOOKS=1 in the environment, "__e2e_emit" {event, payload, target}
// emits a back-end event through the same road the features use. Without it
// the name is not a command.
bool e2e_hooks_enabled() {
    static const bool on = [] {
        const char* v = std::getenv("CV_E2E_HOOKS");
        return v && std::string_view(v) == "1";
    }();
    return on;
}

Reply e2e_emit(const Call& call) {
    auto name = arg<std::string>(call, "event");
    if (!name) return fail(std::move(name.error()));
    auto payload = opt_arg<Json>(call, "payload");
    if (!payload) return fail(std::move(payload.error()));
    auto target = opt_arg<std::string>(call, "target");
    if (!target) return fail(std::move(target.error()));
    const Json value = payload->value_or(Json(nullptr));
    if (*target)
        emit_event_to(**target, *name, value);
    else
        emit_event(*name, value);
    return Json(nullptr);
}

bool answer_inline(Call& call, Respond& respond) {
    if (call.name == "__e2e_emit" && e2e_hooks_enabled()) {
        respond(e2e_emit(call));
        return true;
    }
    const auto& table = inline_commands();
    auto it = table.find(call.name);
    if (it == table.end()) return false;
    respond(it->second(call));
    return true;
}

void not_found(const Call& call, Respond& respond) {
    respond(fail("command " + call.name + " not found"));
}

}  // namespace

void dispatch_command(Call call, Respond respond) {
    if (answer_inline(call, respond)) return;
    static const auto index = [] {
        std::unordered_map<std::string_view, const Row*> m;
        for (const auto& row : all_command_rows()) m.emplace(row.name, &row);
        return m;
    }();
    auto it = index.find(call.name);
    if (it == index.end()) return not_found(call, respond);
    run_row(*it->second, std::move(call), std::move(respond));
}

void dispatch_command_in(std::span<const Row> rows, Call call, Respond respond) {
    if (answer_inline(call, respond)) return;
    for (const auto& row : rows)
        if (row.name == call.name) return run_row(row, std::move(call), std::move(respond));
    not_found(call, respond);
}

}  // namespace cv::cmd
