// Telemetry switch, usage events and the front end's error reports. All are
// quick and never fail beyond argument errors.
#include "commands/args.h"
#include "commands/config_switch.h"
#include "commands/groups.h"
#include "core/config.h"
#include "service/telemetry.h"

namespace cv::cmd {

namespace {

// A report longer than the sender keeps is refused before anything is done.
using ReportText = BoundedText<service::kMaxReportTextBytes>;

struct ReportErrorArgs {
    NameText context;
    ReportText message;
};
auto json_record(ReportErrorArgs*) {
    using namespace json;
    return record<ReportErrorArgs>("ReportErrorArgs",
                                   field("context", &ReportErrorArgs::context, required),
                                   field("message", &ReportErrorArgs::message, required));
}

struct LogUsageArgs {
    NameText event;
    std::optional<NameText> payload;
};
auto json_record(LogUsageArgs*) {
    using namespace json;
    return record<LogUsageArgs>("LogUsageArgs", field("event", &LogUsageArgs::event, required),
                                field("payload", &LogUsageArgs::payload));
}

}  // namespace

std::vector<Row> telemetry_commands() {
    return {
        row("get_telemetry_enabled", Kind::sync, [] { return load_config().telemetry_enabled; }),
        config_switch_row("set_telemetry_enabled", &Config::telemetry_enabled),
        row<ReportErrorArgs>(
            "report_error", Kind::sync,
            [](const ReportErrorArgs& a) { service::report_error(a.context, a.message); }),
        row("usage_touch", Kind::sync, &service::usage_touch),
        row<LogUsageArgs>("log_usage", Kind::sync,
                          [](const LogUsageArgs& a) {
                              service::log_usage(
                                  a.event, a.payload ? std::optional<std::string_view>(*a.payload)
                                                     : std::nullopt);
                          }),
    };
}

}  // namespace cv::cmd
