#include <array>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "core/app_info.h"
#include "core/config.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/known_folders.h"
#include "service/identity.h"
#include "service/telemetry.h"
#include "service/telemetry_internal.h"

namespace cv::service {

namespace {

struct ErrorReport {
    std::string hwid;
    std::string version;
    std::string os;
    bool dev = false;
    std::string session;
    std::string error_text;
    std::string log_tail;
};
inline auto json_record(ErrorReport*) {
    using namespace json;
    using E = ErrorReport;
    return record<E>("ErrorReport", field("hwid", &E::hwid), field("version", &E::version),
                     field("os", &E::os), field("dev", &E::dev), field("session", &E::session),
                     field("error_text", &E::error_text), field("log_tail", &E::log_tail));
}

// Names too common to be anyone's own; replacing them would garble reports.
constexpr std::array<std::string_view, 10> kGenericNames = {
    "user",  "test",  "root",   "users",   "admin",
    "owner", "guest", "public", "default", "administrator"};

std::string replace_all(std::string text, char from, std::string_view to) {
    std::string out;
    for (char c : text) {
        if (c == from)
            out += to;
        else
            out += c;
    }
    return out;
}

std::string last_component(std::string_view path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    size_t at = path.find_last_of("/\\");
    return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

// Reports wait here, as they came, for the one sender: the anonymising and
// the request are its work, never the caller's, and a service that does not
// answer holds at most kMaxWaitingReports of them (the later ones are
// dropped, logged once per full queue).
struct ReportQueue {
    std::mutex mu;
    std::deque<ErrorReport> waiting;
    bool sender_running = false;
    bool told_full = false;
    std::function<void()> work_hook;
};
ReportQueue& report_queue() {
    static auto* q = new ReportQueue;  // the sender may outlive static destruction
    return *q;
}

std::string cut_to_bound(std::string_view text) {
    if (text.size() <= kMaxReportTextBytes) return std::string(text);
    return utf8_lossy(text.substr(0, kMaxReportTextBytes)) + "…";
}

void send_one(ErrorReport report) {
    report.error_text = anonymize_user_path(report.error_text);
    report.log_tail = anonymize_user_path(report.log_tail);
    HttpClient client = telemetry_http_client();
    auto res = http_post(client, service_url("api_telemetry.php"), kJsonType, json::encode(report));
    net_status_log("ошибка", res ? NetOutcome{static_cast<uint16_t>(res->status)} : NetOutcome{});
}

// The sender: sends what waits, oldest first, and ends when nothing does.
void send_waiting_reports() {
    auto& q = report_queue();
    for (;;) {
        ErrorReport next;
        std::function<void()> hook;
        {
            std::lock_guard lock(q.mu);
            if (q.waiting.empty()) {
                q.sender_running = false;
                return;
            }
            next = std::move(q.waiting.front());
            q.waiting.pop_front();
            hook = q.work_hook;
        }
        if (hook) hook();
        send_one(std::move(next));
    }
}

}  // namespace

void set_error_report_work_hook_for_tests(std::function<void()> hook) {
    std::lock_guard lock(report_queue().mu);
    report_queue().work_hook = std::move(hook);
}

size_t waiting_error_reports() {
    std::lock_guard lock(report_queue().mu);
    return report_queue().waiting.size();
}

std::string replace_word_nocase(std::string_view text, std::string_view needle,
                                std::string_view replacement) {
    if (needle.empty()) return std::string(text);
    std::u32string n = utf8_decode(needle);
    for (auto& c : n) c = lower_char(c);
    const std::u32string t = utf8_decode(text);
    const std::u32string repl = utf8_decode(replacement);
    const bool word_start = is_word_char(n.front());
    const bool word_end = is_word_char(n.back());
    std::u32string out;
    out.reserve(t.size());
    size_t i = 0;
    while (i < t.size()) {
        bool match = i + n.size() <= t.size();
        for (size_t k = 0; match && k < n.size(); ++k) match = lower_char(t[i + k]) == n[k];
        if (match && word_start && i > 0 && is_word_char(t[i - 1])) match = false;
        if (match && word_end && i + n.size() < t.size() && is_word_char(t[i + n.size()]))
            match = false;
        if (match) {
            out += repl;
            i += n.size();
        } else {
            out += t[i];
            ++i;
        }
    }
    return utf8_encode(out);
}

std::string anonymize_user_path(std::string_view text) {
    std::string out(text);
    std::vector<std::string> names;
    // "/home/kirox/" is "/home/kirox"; a profile of "/" alone (no last
    // component) would turn every path of the report into the placeholder.
    if (auto folder = platform::profile_dir_text(); folder && !last_component(*folder).empty()) {
        std::string p = utf8_lossy(*folder);
        while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
        std::string escaped = replace_all(p, '\\', "\\\\");
        std::string forward = replace_all(p, '\\', "/");
        for (const auto& form : {escaped, p, forward})
            out = replace_word_nocase(out, form, "%USERPROFILE%");
        names.push_back(last_component(p));
    }
    if (const char* user = std::getenv("USER"); user && *user) names.push_back(utf8_lossy(user));
    for (const auto& name : names) {
        if (utf8_decode(name).size() < 3) continue;
        std::string lowered = to_lower(name);
        bool generic = false;
        for (auto g : kGenericNames) generic = generic || lowered == g;
        if (generic) continue;
        out = replace_word_nocase(out, name, "<user>");
    }
    return out;
}

void send_error_report(std::string hwid, std::string version, std::string error_text,
                       std::string log_tail) {
    ErrorReport report{
        std::move(hwid),          std::move(version),    kPlatform, kDevBuild, session_id(),
        cut_to_bound(error_text), cut_to_bound(log_tail)};
    auto& q = report_queue();
    {
        std::lock_guard lock(q.mu);
        if (q.waiting.size() >= kMaxWaitingReports) {
            if (!q.told_full)
                app_logf("отчёт об ошибке не отправлен: ждут отправки уже {}", q.waiting.size());
            q.told_full = true;
            return;
        }
        q.told_full = false;
        q.waiting.push_back(std::move(report));
        if (q.sender_running) return;
        q.sender_running = true;
    }
    // Reports that cannot get a thread are dropped (logged by the starter):
    // start-up and the front end must never wait for the network.
    if (!start_detached(send_waiting_reports)) {
        std::lock_guard lock(q.mu);
        q.waiting.clear();
        q.sender_running = false;
    }
}

void report_error(std::string_view context, std::string_view message) {
    if (!load_config().telemetry_enabled) return;
    std::string text = "[" + utf8_lossy(trim_space(context.substr(0, kMaxReportTextBytes))) + "] " +
                       utf8_lossy(trim_space(message.substr(0, kMaxReportTextBytes)));
    send_error_report(hardware_id(), kAppVersion, std::move(text), "");
}

}  // namespace cv::service
