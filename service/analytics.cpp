#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/app_info.h"
#include "core/config.h"
#include "core/locked.h"
#include "core/log.h"
#include "core/text.h"
#include "service/identity.h"
#include "service/telemetry.h"
#include "service/telemetry_internal.h"

namespace cv::service {

namespace {

constexpr size_t kBatchSize = 100;
constexpr size_t kKeptCap = 500;
constexpr size_t kQuitCap = 100;
constexpr size_t kEarlyFlushAt = 20;
constexpr uint64_t kFailurePause = 60;

struct BatchEvent {
    std::string event;
    std::string payload;
    uint64_t age = 0;
};
inline auto json_record(BatchEvent*) {
    using namespace json;
    return record<BatchEvent>("BatchEvent", field("event", &BatchEvent::event),
                              field("payload", &BatchEvent::payload),
                              field("age", &BatchEvent::age));
}

struct AnalyticsBatch {
    std::string hwid;
    std::string version;
    std::string os;
    bool dev = false;
    std::string session;
    std::string token;
    std::vector<BatchEvent> events;
};
inline auto json_record(AnalyticsBatch*) {
    using namespace json;
    using B = AnalyticsBatch;
    return record<B>("AnalyticsBatch", field("hwid", &B::hwid), field("version", &B::version),
                     field("os", &B::os), field("dev", &B::dev), field("session", &B::session),
                     field("token", &B::token), field("events", &B::events));
}

Locked<std::vector<AnalyticsEvent>>& queue() {
    static Locked<std::vector<AnalyticsEvent>> q;
    return q;
}
std::atomic<bool>& flush_running() {
    static std::atomic<bool> f{false};
    return f;
}
std::atomic<uint64_t>& last_failure() {
    static std::atomic<uint64_t> t{0};
    return t;
}

std::atomic<bool>& quit_sent() {
    static std::atomic<bool> done{false};
    return done;
}

struct Starter {
    std::mutex mu;
    ThreadStarter hook;
};
Starter& starter() {
    static Starter s;
    return s;
}

void analytics_flush_thread() {
    HttpClient client = telemetry_http_client();
    flush_analytics(client, kNoBatchLimit);
    flush_running().store(false);
}

}  // namespace

bool start_detached(std::function<void()> body) {
    ThreadStarter hook;
    {
        std::lock_guard lock(starter().mu);
        hook = starter().hook;
    }
    if (hook) return hook(std::move(body));
    try {
        std::thread([body = std::move(body)] {
            install_thread_signal_stack();
            body();
        }).detach();
        return true;
    } catch (const std::system_error& e) {
        app_logf("service: не удалось запустить поток: {}", e.what());
        return false;
    }
}

void set_thread_starter_for_tests(ThreadStarter starter_hook) {
    std::lock_guard lock(starter().mu);
    starter().hook = std::move(starter_hook);
}

void reset_analytics_for_tests() {
    clear_analytics_queue();
    flush_running().store(false);
    last_failure().store(0);
    quit_sent().store(false);
}

void track_event(std::string_view event, std::string_view payload) {
    if (!load_config().telemetry_enabled) return;
    AnalyticsEvent e{std::string(event), cut_chars(payload, 255), mono_now()};
    const size_t waiting = queue().with([&](std::vector<AnalyticsEvent>& q) {
        q.push_back(std::move(e));
        return q.size();
    });
    if (waiting < kEarlyFlushAt) return;
    uint64_t now = unix_now_secs();
    if (now == 0) return;
    uint64_t failed_at = last_failure().load();
    uint64_t since = now > failed_at ? now - failed_at : 0;
    if (since < kFailurePause) return;
    if (flush_running().exchange(true)) return;
    // A thread that never started must not leave the flag set for good.
    if (!start_detached(analytics_flush_thread)) flush_running().store(false);
}

void flush_analytics(const HttpClient& client, size_t batch_limit) {
    std::vector<AnalyticsEvent> taken =
        queue().with([](std::vector<AnalyticsEvent>& q) { return std::exchange(q, {}); });
    if (taken.empty()) return;

    const std::string token = stored_auth_token();
    const std::string hwid = hardware_id();
    std::vector<AnalyticsEvent> kept;
    size_t batch_no = 0;
    for (size_t start = 0; start < taken.size(); start += kBatchSize, ++batch_no) {
        size_t end = std::min(start + kBatchSize, taken.size());
        if (batch_no >= batch_limit || !kept.empty()) {
            kept.insert(kept.end(), taken.begin() + start, taken.begin() + end);
            continue;
        }
        AnalyticsBatch batch{hwid, kAppVersion, kPlatform, kDevBuild, session_id(), token, {}};
        const MonoTime now = mono_now();
        for (size_t i = start; i < end; ++i) {
            auto age =
                std::chrono::duration_cast<std::chrono::seconds>(now - taken[i].queued_at).count();
            batch.events.push_back(
                {taken[i].event, taken[i].payload, age < 0 ? 0 : static_cast<uint64_t>(age)});
        }
        auto res =
            http_post(client, service_url("api_analytics.php"), kJsonType, json::encode(batch));
        net_status_log("события",
                       res ? NetOutcome{static_cast<uint16_t>(res->status)} : NetOutcome{});
        if (res && ((res->status >= 200 && res->status < 300) ||
                    (res->status >= 400 && res->status < 500)))
            continue;
        kept.insert(kept.end(), taken.begin() + start, taken.begin() + end);
        last_failure().store(unix_now_secs());
    }
    if (kept.empty()) return;
    queue().with([&](std::vector<AnalyticsEvent>& q) {
        kept.insert(kept.end(), std::make_move_iterator(q.begin()),
                    std::make_move_iterator(q.end()));
        if (kept.size() > kKeptCap) kept.erase(kept.begin(), kept.end() - kKeptCap);
        q = std::move(kept);
    });
}

void send_quit_analytics() {
    if (quit_sent().exchange(true)) return;
    if (!load_config().telemetry_enabled) return;
    queue().with([](std::vector<AnalyticsEvent>& q) {
        q.push_back({"app_quit", "", mono_now()});
        if (q.size() > kQuitCap) q.erase(q.begin(), q.end() - kQuitCap);
    });
    HttpClient client =
        make_client(kUserAgent, std::chrono::milliseconds(1500), std::chrono::milliseconds(3000));
    flush_analytics(client, 1);
}

std::vector<AnalyticsEvent> queued_events() {
    return queue().get();
}

void clear_analytics_queue() {
    queue().set({});
}

bool analytics_flush_running() {
    return flush_running().load();
}

}  // namespace cv::service
