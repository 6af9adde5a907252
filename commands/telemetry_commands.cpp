// Telemetry switch, usage events and the front end's error reports. All are
// quick and never fail beyond argument errors.
#include "commands/groups.h"
#include "core/config.h"
#include "service/telemetry.h"

namespace cv::cmd {

namespace {

Reply set_telemetry_enabled(const Call& call) {
    auto enabled = arg<bool>(call, "enabled");
    if (!enabled) return fail(enabled.error());
    update_config([&](Config& c) { c.telemetry_enabled = *enabled; });
    return Json(nullptr);
}

Reply report_error(const Call& call) {
    auto context = arg<std::string>(call, "context");
    if (!context) return fail(context.error());
    auto message = arg<std::string>(call, "message");
    if (!message) return fail(message.error());
    service::report_error(*context, *message);
    return Json(nullptr);
}

Reply log_usage(const Call& call) {
    auto event = arg<std::string>(call, "event");
    if (!event) return fail(event.error());
    auto payload = opt_arg<std::string>(call, "payload");
    if (!payload) return fail(payload.error());
    service::log_usage(*event,
                       *payload ? std::optional<std::string_view>(**payload) : std::nullopt);
    return Json(nullptr);
}

}  // namespace

std::vector<Row> telemetry_commands() {
    return {
        {"get_telemetry_enabled", Kind::sync,
         [](const Call&) -> Reply { return load_config().telemetry_enabled; }},
        {"set_telemetry_enabled", Kind::sync, set_telemetry_enabled},
        {"report_error", Kind::sync, report_error},
        {"usage_touch", Kind::sync,
         [](const Call&) -> Reply {
             service::usage_touch();
             return Json(nullptr);
         }},
        {"log_usage", Kind::sync, log_usage},
    };
}

}  // namespace cv::cmd
