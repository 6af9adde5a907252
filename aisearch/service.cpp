#include "aisearch/service.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "aisearch/models.h"
#include "core/events.h"
#include "core/folders.h"
#include "core/log.h"
#include "modules/helper.h"
#include "platform/cpu_times.h"
#include "platform/process.h"
#include "platform/timer.h"

namespace cv::aisearch {

namespace {

constexpr unsigned kReplacementWaits = 1200;

struct Service {
    pid_t pid = -1;
    int stdin_fd = -1;
    uint64_t generation = 0;  // which start this is; its reader drains only its own requests
    // Set by the reader when the output ended: such a service can answer
    // nothing more, also while its process is still on its way out.
    std::shared_ptr<std::atomic<bool>> output_ended;
};

struct Slot {
    std::mutex mutex;
    std::optional<Service> service;
    uint64_t starts = 0;
};
Slot& slot() {
    static Slot s;
    return s;
}

struct Waiting {
    std::shared_ptr<std::promise<Json>> reply;
    uint64_t generation = 0;
};
struct WaitingTable {
    std::mutex mutex;
    std::map<uint64_t, Waiting> entries;
};
WaitingTable& waiting() {
    static WaitingTable t;
    return t;
}

std::atomic<uint64_t>& next_id() {
    static std::atomic<uint64_t> counter{1};
    return counter;
}

using ReaderEndHook = std::function<void(const std::function<void()>&)>;
struct ReaderEndHookCell {
    std::mutex mutex;
    ReaderEndHook hook;
};
ReaderEndHookCell& reader_end_hook() {
    static ReaderEndHookCell c;
    return c;
}

void deliver(const std::shared_ptr<std::promise<Json>>& reply, Json value) {
    try {
        reply->set_value(std::move(value));
    } catch (const std::future_error&) {
    }
}

void route(uint64_t id, Json message) {
    std::shared_ptr<std::promise<Json>> reply;
    {
        std::lock_guard lock(waiting().mutex);
        auto it = waiting().entries.find(id);
        if (it == waiting().entries.end()) return;
        reply = std::move(it->second.reply);
        waiting().entries.erase(it);
    }
    deliver(reply, std::move(message));
}

void forget_waiting(uint64_t id) {
    std::lock_guard lock(waiting().mutex);
    waiting().entries.erase(id);
}

// One line of the service: a progress event, a reply, or something skipped.
void handle_line(std::string_view line) {
    auto parsed = json::parse(line);
    if (!parsed || !parsed->is_object()) return;
    Json& msg = *parsed;
    auto ev = msg.find("ev");
    if (ev != msg.end() && ev->is_string() && ev->get_ref<const std::string&>() == "progress") {
        emit_event("sfx-ai-progress", msg);
        return;
    }
    auto id = msg.find("id");
    if (id == msg.end() || !id->is_number_unsigned()) return;
    const uint64_t key = id->get<uint64_t>();
    route(key, std::move(msg));
}

void helper_reply_reader(int fd, uint64_t generation, std::shared_ptr<std::atomic<bool>> ended) {
    install_thread_signal_stack();
    std::string pending;
    char buffer[8192];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        while (true) {
            size_t nl = pending.find('\n', start);
            if (nl == std::string::npos) break;
            std::string_view line(pending.data() + start, nl - start);
            start = nl + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            handle_line(line);
        }
        pending.erase(0, start);
    }
    ::close(fd);
    ended->store(true);
    auto drain = [generation] {
        std::vector<std::shared_ptr<std::promise<Json>>> drained;
        {
            std::lock_guard lock(waiting().mutex);
            for (auto it = waiting().entries.begin(); it != waiting().entries.end();) {
                // Requests already written to a newer service are not this reader's.
                if (it->second.generation == generation) {
                    drained.push_back(std::move(it->second.reply));
                    it = waiting().entries.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& reply : drained) {
            Json exited = Json::object();
            exited["ok"] = false;
            exited["error"] = "helper exited";
            deliver(reply, std::move(exited));
        }
    };
    ReaderEndHook hook;
    {
        std::lock_guard lock(reader_end_hook().mutex);
        hook = reader_end_hook().hook;
    }
    if (hook)
        hook(drain);
    else
        drain();
    app_log("helper: служба помощника завершилась");
}

// A service that can't be used any more is ended, never left running beside
// the next one (it would keep indexing and writing the AI cache).
void end_service(Service& s) {
    if (s.stdin_fd >= 0) ::close(s.stdin_fd);
    s.stdin_fd = -1;
    if (s.pid > 0 && !platform::try_wait_process(s.pid)) {
        platform::kill_process_tree(s.pid);
        platform::wait_process(s.pid);
    }
    s.pid = -1;
}

void install_stopper_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        modules::set_helper_engine_stopper(modules::HelperEngine::ai_search,
                                           [] { return stop_search_service(); });
    });
}

// Under the slot lock: a running service in the slot, started when needed.
Status ensure_service(Slot& sl) {
    if (sl.service) {
        if (!sl.service->output_ended->load() && !platform::try_wait_process(sl.service->pid))
            return {};
        end_service(*sl.service);
        sl.service.reset();
    }
    auto root = studio_data_dir();
    if (!root) return fail("no LOCALAPPDATA");
    if (!clap_models_present()) return fail("models");
    auto command = modules::helper_serve_command();
    if (!command) return fail("helper");

    platform::SpawnOptions options;
    options.argv = *command;
    // The log starts empty at every start; without it standard error is dropped.
    const fs::path log = *root / "studio_helper.log";
    int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log_fd >= 0) {
        ::close(log_fd);
        options.stderr_file = log;
    }
    const std::string threads =
        std::to_string(helper_thread_count(platform::logical_processor_count()));
    options.env_set = {{"HF_HUB_OFFLINE", "1"},           {"CS_ONNX", (*root / "models").string()},
                       {"CS_DATA", root->string()},       {"PYTHONUTF8", "1"},
                       {"PYTHONIOENCODING", "utf-8"},     {"CS_THREADS", threads},
                       {"OPENBLAS_NUM_THREADS", threads}, {"OMP_NUM_THREADS", threads},
                       {"MKL_NUM_THREADS", threads}};
    options.pipe_stdin = true;
    options.pipe_stdout = true;
    options.pipe_stderr = false;
    options.below_normal_priority = true;
    // The service outlives the program: it ends when its input closes.
    options.die_with_parent = false;
    auto child = platform::spawn_process(options);
    if (!child) return fail("helper: " + child.error());
    Service started{child->pid, child->stdin_fd, 0, std::make_shared<std::atomic<bool>>(false)};
    if (child->stdin_fd < 0 || child->stdout_fd < 0) {
        if (child->stdout_fd >= 0) ::close(child->stdout_fd);
        const bool no_stdin = child->stdin_fd < 0;
        end_service(started);
        return fail(no_stdin ? "stdin" : "stdout");
    }
    started.generation = ++sl.starts;
    try {
        std::thread(helper_reply_reader, child->stdout_fd, started.generation, started.output_ended)
            .detach();
    } catch (const std::system_error& e) {
        ::close(child->stdout_fd);
        end_service(started);
        return fail(std::string("helper: ") + e.what());
    }
    app_log("helper: служба помощника запущена");
    sl.service = started;
    return {};
}

}  // namespace

unsigned helper_thread_count(unsigned processors) {
    if (processors < 8) return 2;
    return std::min(processors / 4, 6u);
}

Result<Json> helper_request(Json request, uint64_t timeout_secs) {
    install_stopper_once();
    auto& sl = slot();
    std::unique_lock lock(sl.mutex, std::defer_lock);
    unsigned waits = 0;
    while (true) {
        while (modules::helper_replacing().load() && waits < kReplacementWaits) {
            platform::sleep_for(std::chrono::milliseconds(100));
            ++waits;
        }
        if (modules::helper_replacing().load()) return fail("modules");
        lock.lock();
        if (!modules::helper_replacing().load()) break;
        lock.unlock();
        platform::sleep_for(std::chrono::milliseconds(100));
        ++waits;
    }
    if (auto r = ensure_service(sl); !r) return fail(r.error());
    lock.unlock();

    const uint64_t id = next_id().fetch_add(1);
    request["id"] = id;
    const std::string line = json::dump(request) + "\n";
    auto reply = std::make_shared<std::promise<Json>>();
    auto future = reply->get_future();
    lock.lock();
    if (!sl.service) return fail("helper");
    // Registered with the service it is written to, under the slot lock, so
    // only that service's end can fail it with "helper exited".
    {
        std::lock_guard wl(waiting().mutex);
        waiting().entries[id] = Waiting{reply, sl.service->generation};
    }
    if (!platform::write_to_pipe(sl.service->stdin_fd, line)) {
        forget_waiting(id);
        end_service(*sl.service);
        sl.service.reset();
        return fail("helper");
    }
    lock.unlock();

    if (future.wait_for(std::chrono::seconds(timeout_secs)) != std::future_status::ready) {
        forget_waiting(id);
        return fail("timeout");
    }
    Json answer = future.get();
    auto ok = answer.find("ok");
    if (ok != answer.end() && ok->is_boolean() && ok->get<bool>()) return answer;
    auto error = answer.find("error");
    if (error != answer.end() && error->is_string()) return fail(error->get<std::string>());
    return fail("error");
}

bool stop_search_service(const std::function<void()>& then) {
    auto& sl = slot();
    std::lock_guard lock(sl.mutex);
    bool stopped = false;
    if (sl.service) {
        Service s = *sl.service;
        sl.service.reset();
        end_service(s);
        stopped = true;
    }
    if (then) then();
    return stopped;
}

void set_search_reader_end_hook(ReaderEndHook hook) {
    std::lock_guard lock(reader_end_hook().mutex);
    reader_end_hook().hook = std::move(hook);
}

}  // namespace cv::aisearch
