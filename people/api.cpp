#include "people/api.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/app_info.h"
#include "core/clock.h"
#include "core/log.h"
#include "people/web.h"
#include "platform/timer.h"
#include "service/identity.h"

namespace cv::people {

namespace {

struct PollState {
    std::atomic<uint64_t> last_ui_poll_secs{0};
    std::atomic<bool> last_ui_poll_bg{false};
    std::atomic<bool> bg_poller_started{false};
    std::mutex now_lock;
    std::string last_poll_now;
};

PollState& poll() {
    static PollState s;
    return s;
}

struct Seams {
    std::mutex lock;
    std::function<uint64_t()> clock;
    std::function<void()> starter;
};

Seams& seams() {
    static Seams s;
    return s;
}

uint64_t now_secs() {
    std::function<uint64_t()> clock;
    {
        std::lock_guard lock(seams().lock);
        clock = seams().clock;
    }
    return clock ? clock() : unix_seconds();
}

// a - b, where a negative difference counts as 0.
uint64_t age(uint64_t now, uint64_t then) {
    return now > then ? now - then : 0;
}

constexpr auto kPollerWait = std::chrono::seconds(20);

void start_poller_thread() {
    std::function<void()> starter;
    {
        std::lock_guard lock(seams().lock);
        starter = seams().starter;
    }
    if (starter) return starter();
    try {
        std::thread([] {
            install_thread_signal_stack();
            run_background_poller(PollerHooks{
                now_secs,
                [] { platform::sleep_for(kPollerWait); },
                [](Json body) { (void)people_call(std::move(body)); },
            });
        }).detach();
    } catch (const std::system_error& e) {
        // The call itself never depended on the thread.
        app_logf("сообщество: фоновый опрос не запустился: {}", e.what());
    }
}

bool is_bg_one(const Json& body) {
    auto it = body.find("bg");
    if (it == body.end() || !it->is_number_integer()) return false;
    return it->is_number_unsigned() ? it->get<uint64_t>() == 1 : it->get<int64_t>() == 1;
}

}  // namespace

bool is_people_action(std::string_view action) {
    return std::find(kPeopleActions.begin(), kPeopleActions.end(), action) != kPeopleActions.end();
}

void set_identity_fields(Json& body, const std::string& hwid, const std::string& token) {
    body["hwid"] = hwid;
    body["token"] = token;
    body["dev"] = service::kDevBuild;
    body["version"] = kAppVersion;
}

Result<Json> people_call(Json body) {
    const bool is_poll = body.is_object() && body.contains("a") && body["a"].is_string() &&
                         body["a"].get<std::string>() == "poll";
    if (!body.is_object()) body = Json::object();
    set_identity_fields(body, service::hardware_id(), service::stored_auth_token());
    WebClient client;
    client.connect_timeout = std::chrono::seconds(6);
    client.total_timeout = std::chrono::seconds(12);
    auto reply = web_post(client, service::service_base() + "/api_studio_people.php",
                          "application/json", json::dump(body));
    // Only no answer at all is "net": an error page or a body that is not
    // JSON came from a service that is there.
    if (!reply) return fail("net");
    if (reply->head.status < 200 || reply->head.status > 299) return fail("server");
    auto parsed = json::parse(reply->body);
    if (!parsed) return fail("bad_reply");
    Json value = json::without_marks(std::move(*parsed));
    if (is_poll && value.is_object()) {
        auto now = value.find("now");
        if (now != value.end() && now->is_string()) {
            std::lock_guard lock(poll().now_lock);
            poll().last_poll_now = now->get<std::string>();
        }
    }
    return value;
}

Result<Json> people_api(Json body) {
    body = json::without_marks(std::move(body));
    if (!body.is_object()) body = Json::object();
    std::string action;
    if (auto a = body.find("a"); a != body.end() && a->is_string()) action = a->get<std::string>();
    if (!is_people_action(action)) return fail("bad");
    if (action == "poll") {
        poll().last_ui_poll_secs.store(now_secs());
        poll().last_ui_poll_bg.store(is_bg_one(body));
        if (!poll().bg_poller_started.exchange(true)) start_poller_thread();
    }
    return people_call(std::move(body));
}

Json people_live() {
    Json out = Json::object();
    out["debug"] = false;
    out["live"] = true;
    return out;
}

PollSnapshot poll_state() {
    PollSnapshot s;
    s.last_ui_poll_secs = poll().last_ui_poll_secs.load();
    s.last_ui_poll_bg = poll().last_ui_poll_bg.load();
    s.bg_poller_started = poll().bg_poller_started.load();
    std::lock_guard lock(poll().now_lock);
    s.last_poll_now = poll().last_poll_now;
    return s;
}

bool poller_check(BackgroundPoller& poller, uint64_t now,
                  const std::function<void(Json body)>& send) {
    const uint64_t ui = poll().last_ui_poll_secs.load();
    const bool bg = poll().last_ui_poll_bg.load();
    if (ui == 0 || !bg) return false;
    if (age(now, poller.last_bg_poll_secs) < 60) return false;
    const uint64_t since_ui = age(now, ui);
    if (since_ui < 100 || since_ui > 21'600) return false;
    std::string since;
    {
        std::lock_guard lock(poll().now_lock);
        since = poll().last_poll_now;
    }
    Json body = Json::object();
    body["a"] = "poll";
    body["view"] = "";
    body["bg"] = 1;
    body["since"] = std::move(since);
    send(std::move(body));
    // The spacing counts from the decision, whatever the request gave.
    poller.last_bg_poll_secs = now;
    return true;
}

void run_background_poller(const PollerHooks& hooks) {
    BackgroundPoller poller;
    for (;;) {
        hooks.wait();
        poller_check(poller, hooks.now_secs(), hooks.send);
    }
}

void set_people_clock_for_tests(std::function<uint64_t()> clock) {
    std::lock_guard lock(seams().lock);
    seams().clock = std::move(clock);
}

void set_poller_starter_for_tests(std::function<void()> start) {
    std::lock_guard lock(seams().lock);
    seams().starter = std::move(start);
}

void reset_poll_state_for_tests() {
    poll().last_ui_poll_secs.store(0);
    poll().last_ui_poll_bg.store(false);
    poll().bg_poller_started.store(false);
    std::lock_guard lock(poll().now_lock);
    poll().last_poll_now.clear();
}

}  // namespace cv::people
