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
#include "core/locked.h"
#include "core/log.h"
#include "modules/helper.h"
#include "modules/helper_replies.h"
#include "platform/cpu_times.h"
#include "platform/onnx_engine.h"
#include "platform/process.h"
#include "platform/timer.h"

namespace cv::aisearch {

namespace {

constexpr unsigned kReplacementWaits = 1200;
constexpr const char* kOwnEngineScript = "aisearch_serve.mjs";

// A test's own engine script: set, it is the only one looked at.
Locked<std::optional<std::optional<fs::path>>>& own_choice() {
    static Locked<std::optional<std::optional<fs::path>>> c;
    return c;
}

std::optional<fs::path> own_engine_script() {
    if (auto choice = own_choice().get()) {
        std::error_code ec;
        if (*choice && fs::is_regular_file(**choice, ec)) return *choice;
        return std::nullopt;
    }
    return platform::onnx_engine_script(kOwnEngineScript);
}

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

modules::HelperReplies& replies() {
    static modules::HelperReplies r;
    return r;
}

std::atomic<uint64_t>& next_id() {
    static std::atomic<uint64_t> counter{1};
    return counter;
}

// One line of the service: a progress event, a reply, or something skipped.
void handle_line(std::string_view text) {
    auto line = modules::parse_helper_line(text);
    if (!line) return;
    if (line->ev == "progress") {
        emit_event("sfx-ai-progress", line->message);
        return;
    }
    if (line->id) replies().answer(*line->id, std::move(line->message));
}

void helper_reply_reader(int fd, uint64_t generation, std::shared_ptr<std::atomic<bool>> ended) {
    install_thread_signal_stack();
    modules::read_helper_lines(fd, handle_line);
    ended->store(true);
    Json exited = Json::object();
    exited["ok"] = false;
    exited["error"] = "helper exited";
    replies().service_ended(generation, exited);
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
    auto command = search_service_command();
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
    options.env_set.merge(platform::onnx_engine_env(*root / "onnx_cache"));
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

std::optional<std::vector<std::string>> search_service_command() {
    if (auto helper = modules::helper_serve_command()) return helper;
    auto script = own_engine_script();
    if (!script) return std::nullopt;
    auto node = platform::onnx_engine_node(*script);
    if (!node) return std::nullopt;
    return std::vector<std::string>{node->string(), script->string(), "serve"};
}

void set_own_search_engine_for_tests(std::optional<std::optional<fs::path>> script) {
    own_choice().set(std::move(script));
}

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
    lock.lock();
    if (!sl.service) return fail("helper");
    // Registered with the service it is written to, under the slot lock, so
    // only that service's end can fail it with "helper exited".
    auto future = replies().expect(id, sl.service->generation);
    if (!platform::write_to_pipe(sl.service->stdin_fd, line)) {
        replies().forget(id);
        end_service(*sl.service);
        sl.service.reset();
        return fail("helper");
    }
    lock.unlock();

    if (future.wait_for(std::chrono::seconds(timeout_secs)) != std::future_status::ready) {
        replies().forget(id);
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

void set_search_reader_end_hook(modules::HelperReplies::EndHook hook) {
    replies().set_end_hook(std::move(hook));
}

}  // namespace cv::aisearch
