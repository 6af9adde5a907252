#include "previews/service.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "core/events.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "footage/state.h"
#include "modules/helper.h"
#include "platform/process.h"
#include "platform/timer.h"
#include "previews/engine.h"

namespace cv::previews {

namespace {

// Longest line read from the service; a longer one is skipped whole.
constexpr size_t kMaxLine = 4u << 20;
// How long a stop waits for the killed process before leaving its reaping
// to a thread of its own.
constexpr auto kStopWait = std::chrono::seconds(3);

struct Child {
    pid_t pid = -1;
    int in_fd = -1;
    uint64_t generation = 0;  // which started process this is
};

struct Service {
    std::mutex mu;
    std::optional<Child> slot;
    uint64_t generations = 0;
};

struct Waiting {
    std::shared_ptr<std::promise<Json>> answer;
    uint64_t generation = 0;  // the process the line was written to
};

struct Tables {
    std::mutex pending_mu;
    std::unordered_map<uint64_t, Waiting> pending;
    std::mutex labels_mu;
    std::unordered_map<uint64_t, std::string> labels;
};

Service& service() {
    // Never destroyed: the reader threads are detached.
    static Service& s = *new Service;
    return s;
}
Tables& tables() {
    static Tables& t = *new Tables;
    return t;
}
std::atomic<uint64_t> g_next_id{1};

// The first `n` characters (code points) of `text`.
std::string first_chars(const std::string& text, size_t n) {
    auto cps = utf8_decode(text);
    if (cps.size() <= n) return text;
    return utf8_encode(std::u32string_view(cps).substr(0, n));
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Kills the child with its tree and reaps it within `wait`; a process that
// outlasts the wait is reaped by a thread of its own, so nobody blocks on it
// for ever and it leaves no zombie.
void end_child(Child child, std::chrono::milliseconds wait) {
    close_fd(child.in_fd);
    platform::kill_process_tree(child.pid);
    if (!platform::wait_process_until(child.pid, std::chrono::steady_clock::now() + wait)) {
        app_log("footage: служба превью не завершилась вовремя (pid " + std::to_string(child.pid) +
                ")");
        std::thread([pid = child.pid] { platform::wait_process(pid); }).detach();
    }
}

void fail_waiting(uint64_t generation) {
    auto& t = tables();
    std::lock_guard lock(t.pending_mu);
    for (auto it = t.pending.begin(); it != t.pending.end();) {
        if (it->second.generation != generation) {
            ++it;
            continue;
        }
        Json failed = Json::object();
        failed["ok"] = false;
        failed["error"] = "exited";
        it->second.answer->set_value(std::move(failed));
        it = t.pending.erase(it);
    }
}

void handle_line(std::string_view line) {
    if (!is_valid_utf8(line)) return;
    auto parsed = json::parse(line);
    if (!parsed || !parsed->is_object()) return;
    Json value = json::without_marks(std::move(*parsed));
    auto id_it = value.find("id");
    if (id_it == value.end()) return;
    uint64_t id = 0;
    if (id_it->is_number_unsigned())
        id = id_it->get<uint64_t>();
    else if (id_it->is_number_integer() && id_it->get<int64_t>() >= 0)
        id = static_cast<uint64_t>(id_it->get<int64_t>());
    else
        return;
    auto& t = tables();
    if (auto ev = value.find("ev"); ev != value.end() && *ev == "progress") {
        std::lock_guard lock(t.labels_mu);
        auto label = t.labels.find(id);
        if (label == t.labels.end() || !footage::footage_events_ready()) return;
        Json payload = Json::object();
        payload["id"] = label->second;
        auto pct = value.find("pct");
        payload["pct"] = pct == value.end() ? Json(0) : *pct;
        emit_event("footage-progress", payload);
        return;
    }
    std::lock_guard lock(t.pending_mu);
    auto it = t.pending.find(id);
    if (it == t.pending.end()) return;
    it->second.answer->set_value(std::move(value));
    t.pending.erase(it);
}

// The reader of one started process: routes its lines until its output
// ends, then fails that process's waiting requests and ends it, so nobody
// waits out a limit on a process that nobody reads.
void preview_reply_reader(int fd, uint64_t generation) {
    std::string buf(8192, '\0');
    std::string line;
    bool skipping = false;  // inside a line longer than kMaxLine
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view chunk(buf.data(), static_cast<size_t>(n));
        while (!chunk.empty()) {
            size_t lf = chunk.find('\n');
            std::string_view part = chunk.substr(0, lf);
            if (!skipping) {
                if (line.size() + part.size() > kMaxLine) {
                    skipping = true;
                    line.clear();
                } else {
                    line.append(part);
                }
            }
            if (lf == std::string_view::npos) break;
            chunk.remove_prefix(lf + 1);
            if (!skipping) {
                std::string_view l = line;
                if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
                handle_line(l);
            }
            line.clear();
            skipping = false;
        }
    }
    ::close(fd);
    // The slot first: a request written after this finds it empty (or a
    // newer process) instead of waiting on this one.
    std::optional<Child> ended;
    {
        auto& s = service();
        std::lock_guard lock(s.mu);
        if (s.slot && s.slot->generation == generation) ended = std::exchange(s.slot, std::nullopt);
    }
    fail_waiting(generation);
    app_log("footage: служба превью завершилась");
    if (ended) end_child(*ended, kStopWait);
}

void install_stopper() {
    static std::once_flag once;
    std::call_once(once, [] {
        modules::set_helper_engine_stopper(modules::HelperEngine::previews,
                                           [] { return stop_preview_service(); });
    });
}

// Under the service lock.
Status start_child(Service& s) {
    install_stopper();
    if (modules::helper_replacing().load()) return std::unexpected("not_installed");
    auto engine = find_preview_engine();
    if (!engine) return std::unexpected("not_installed");
    if (engine->carried) {
        if (auto ok = write_carried_engine(engine->args.at(0)); !ok)
            return std::unexpected("spawn: " + ok.error());
    }
    platform::SpawnOptions o;
    o.argv.push_back(engine->program.string());
    for (const auto& a : engine->args) o.argv.push_back(a);
    o.env_set = {{"PYTHONUTF8", "1"}, {"PYTHONIOENCODING", "utf-8"}};
    o.cwd = engine->workdir;
    o.below_normal_priority = true;
    o.pipe_stdin = true;
    o.pipe_stdout = true;
    o.pipe_stderr = false;
    // The service outlives the thread that happened to start it; it ends
    // when its input closes with the program.
    o.die_with_parent = false;
    if (auto root = studio_data_dir()) {
        std::error_code ec;
        fs::create_directories(*root, ec);
        fs::path log = *root / "footage.log";
        // Created anew each start: the log holds the latest process only.
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            o.stderr_file = log;
        }
    }
    auto child = platform::spawn_process(o);
    if (!child) return std::unexpected("spawn: " + child.error());
    if (child->stdin_fd < 0 || child->stdout_fd < 0) {
        close_fd(child->stdin_fd);
        close_fd(child->stdout_fd);
        return std::unexpected(child->stdin_fd < 0 ? "stdin" : "stdout");
    }
    uint64_t generation = ++s.generations;
    std::thread([fd = child->stdout_fd, generation] {
        install_thread_signal_stack();
        preview_reply_reader(fd, generation);
    }).detach();
    app_log("footage: служба превью запущена");
    s.slot = Child{child->pid, child->stdin_fd, generation};
    return {};
}

void forget(uint64_t id) {
    auto& t = tables();
    {
        std::lock_guard lock(t.pending_mu);
        t.pending.erase(id);
    }
    std::lock_guard lock(t.labels_mu);
    t.labels.erase(id);
}

void preview_service_stopper() {
    for (;;) {
        platform::sleep_for(std::chrono::milliseconds(100));
        if (!modules::helper_replacing().load()) continue;
        bool held = false;
        {
            auto& s = service();
            std::lock_guard lock(s.mu);
            held = s.slot.has_value();
        }
        if (held && stop_preview_service())
            app_log("footage: служба превью погашена — меняется движок");
    }
}

}  // namespace

Result<Json> start_preview_service(Json request, const std::string& label,
                                   std::chrono::milliseconds limit) {
    auto& s = service();
    {
        std::lock_guard lock(s.mu);
        if (s.slot && platform::try_wait_process(s.slot->pid)) {
            // Ended on its own: its reader has failed what waited on it.
            close_fd(s.slot->in_fd);
            s.slot.reset();
        }
        if (!s.slot)
            if (auto ok = start_child(s); !ok) return std::unexpected(ok.error());
    }
    const uint64_t id = g_next_id.fetch_add(1);
    if (!request.is_object()) request = Json::object();
    request.erase("id");
    request["id"] = id;
    std::string line = json::dump(request) + "\n";
    auto answer = std::make_shared<std::promise<Json>>();
    auto got = answer->get_future();
    auto& t = tables();
    {
        std::lock_guard lock(t.labels_mu);
        t.labels[id] = label;
    }
    {
        std::lock_guard lock(s.mu);
        if (!s.slot) {
            forget(id);
            return std::unexpected("exited");
        }
        {
            std::lock_guard tl(t.pending_mu);
            t.pending[id] = {answer, s.slot->generation};
        }
        if (!platform::write_to_pipe(s.slot->in_fd, line)) {
            forget(id);
            Child broken = *std::exchange(s.slot, std::nullopt);
            end_child(broken, kStopWait);
            return std::unexpected("exited");
        }
    }
    bool ready = got.wait_for(limit) == std::future_status::ready;
    {
        std::lock_guard lock(t.labels_mu);
        t.labels.erase(id);
    }
    if (!ready) {
        bool was_waiting = false;
        {
            std::lock_guard lock(t.pending_mu);
            was_waiting = t.pending.erase(id) > 0;
        }
        // The answer may have come between the wait and the removal.
        if (was_waiting || got.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            stop_preview_service();
            app_log("footage: служба не ответила (" + label + ")");
            return std::unexpected("timeout");
        }
    }
    Json value = got.get();
    if (value.is_object()) {
        auto ok = value.find("ok");
        if (ok != value.end() && *ok == true) return value;
        auto err = value.find("error");
        if (err != value.end() && err->is_string())
            return std::unexpected(first_chars(err->get<std::string>(), 200));
    }
    return std::unexpected(std::string("error"));
}

bool stop_preview_service() {
    auto& s = service();
    std::lock_guard lock(s.mu);
    if (!s.slot) return false;
    Child child = *std::exchange(s.slot, std::nullopt);
    // The reader fails the waiting requests when the output closes.
    end_child(child, kStopWait);
    return true;
}

void start_preview_service_guard() {
    install_stopper();
    static std::once_flag once;
    std::call_once(once, [] {
        std::thread([] {
            install_thread_signal_stack();
            preview_service_stopper();
        }).detach();
    });
}

int preview_service_pid_for_tests() {
    auto& s = service();
    std::lock_guard lock(s.mu);
    return s.slot ? s.slot->pid : -1;
}

}  // namespace cv::previews
