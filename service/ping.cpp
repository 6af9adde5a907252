#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>

#include "core/app_info.h"
#include "core/config.h"
#include "core/text.h"
#include "platform/timer.h"
#include "service/identity.h"
#include "service/telemetry.h"
#include "service/telemetry_internal.h"

namespace cv::service {

namespace {

struct PingReport {
    std::string token;
    std::string hwid;
    std::string os;
    std::string os_ver;
    std::string version;
    bool dev = false;
    std::string session;
    bool visible = false;
    bool active = false;
    std::string view;
    uint64_t uptime = 0;
};
inline auto json_record(PingReport*) {
    using namespace json;
    using P = PingReport;
    return record<P>(
        "PingReport", field("token", &P::token), field("hwid", &P::hwid), field("os", &P::os),
        field("os_ver", &P::os_ver), field("version", &P::version), field("dev", &P::dev),
        field("session", &P::session), field("visible", &P::visible), field("active", &P::active),
        field("view", &P::view), field("uptime", &P::uptime));
}

struct Presence {
    std::atomic<uint64_t> last_activity_secs{0};
    std::mutex view_mu;
    std::string view;
    std::mutex mark_mu;
    std::optional<MonoTime> start_mark;
    std::mutex probe_mu;
    std::shared_ptr<std::function<bool()>> visible_probe;
};
Presence& presence() {
    static Presence p;
    return p;
}

bool main_window_visible() {
    std::shared_ptr<std::function<bool()>> probe;
    {
        std::lock_guard lock(presence().probe_mu);
        probe = presence().visible_probe;
    }
    return probe && (*probe)();
}

bool user_active() {
    uint64_t last = presence().last_activity_secs.load();
    if (last == 0) return false;
    uint64_t now = unix_now_secs();
    uint64_t diff = now > last ? now - last : 0;
    return diff <= 60;
}

uint64_t uptime_secs() {
    std::optional<MonoTime> mark;
    {
        std::lock_guard lock(presence().mark_mu);
        mark = presence().start_mark;
    }
    if (!mark) return 0;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(mono_now() - *mark).count();
    return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

bool valid_event_char(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

void reset_presence_for_tests() {
    presence().last_activity_secs.store(0);
    {
        std::lock_guard lock(presence().view_mu);
        presence().view.clear();
    }
    std::lock_guard lock(presence().mark_mu);
    presence().start_mark.reset();
}

void set_process_start_mark() {
    std::lock_guard lock(presence().mark_mu);
    if (!presence().start_mark) presence().start_mark = mono_now();
}

void set_main_window_visible_probe(std::function<bool()> probe) {
    std::lock_guard lock(presence().probe_mu);
    presence().visible_probe =
        probe ? std::make_shared<std::function<bool()>>(std::move(probe)) : nullptr;
}

void usage_touch() {
    presence().last_activity_secs.store(unix_now_secs());
}

std::string current_view() {
    std::lock_guard lock(presence().view_mu);
    return presence().view;
}

void log_usage(std::string_view event, std::optional<std::string_view> payload) {
    std::u32string name = utf8_decode(trim_space(event));
    for (auto& c : name) c = lower_char(c);
    if (name.size() < 2 || name.size() > 40) return;
    for (char32_t c : name)
        if (!valid_event_char(c)) return;
    std::string normalised = utf8_encode(name);
    std::string_view given = payload.value_or("");
    if (normalised == "view_open") {
        std::string view;
        for (char c : given) {
            if (view.size() == 20) break;
            if (valid_event_char(static_cast<unsigned char>(c))) view += c;
        }
        std::lock_guard lock(presence().view_mu);
        presence().view = std::move(view);
    }
    track_event(normalised, given);
}

Json ping_report_body() {
    PingReport r;
    r.token = stored_auth_token();
    r.hwid = hardware_id();
    r.os = kPlatform;
    r.os_ver = os_version_text();
    r.version = kAppVersion;
    r.dev = kDevBuild;
    r.session = session_id();
    r.visible = main_window_visible();
    r.active = user_active();
    r.view = current_view();
    r.uptime = uptime_secs();
    return json::to_json(r);
}

void ping_pass(const HttpClient& client) {
    if (!load_config().telemetry_enabled) {
        clear_analytics_queue();
        return;
    }
    auto res = http_post(client, service_url("api_studio_ping.php"), kJsonType,
                         json::dump(ping_report_body()));
    net_status_log("ping", res ? NetOutcome{static_cast<uint16_t>(res->status)} : NetOutcome{});
    flush_analytics(client, kNoBatchLimit);
}

void ping_loop() {
    const HttpClient client = telemetry_http_client();
    while (true) {
        ping_pass(client);
        platform::sleep_for(std::chrono::seconds(60));
    }
}

}  // namespace cv::service
