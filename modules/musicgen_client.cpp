#include "modules/musicgen_client.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/events.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "modules/helper_replies.h"
#include "modules/locations.h"
#include "modules/musicgen.h"
#include "platform/environment.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace cv::modules {

namespace {

#ifdef _WIN32
constexpr std::string_view kPathFile = "python312.zip\n.\nLib\\site-packages\nimport site\n";
#endif

struct Service {
    pid_t pid = -1;
    int stdin_fd = -1;
    uint64_t generation = 0;  // which start this is; its reader drains only its own requests
};

struct Slot {
    std::mutex mutex;
    std::optional<Service> service;
    uint64_t starts = 0;
};
Slot& service_slot() {
    static Slot s;
    return s;
}

HelperReplies& replies() {
    static HelperReplies r;
    return r;
}

std::atomic<uint64_t>& id_counter() {
    static std::atomic<uint64_t> counter{0};
    return counter;
}

void musicgen_reply_reader(int fd, uint64_t generation) {
    install_thread_signal_stack();
    read_helper_lines(fd, [](std::string_view text) {
        auto line = parse_helper_line(text);
        if (!line) return;
        if (line->ev == "progress") {
            emit_event("musicgen-progress", line->message);
            return;
        }
        if (line->id) replies().answer(*line->id, std::move(line->message));
    });
    replies().service_ended(generation, json::to_json(ServiceAnswer{false, "exited"}));
    app_log("musicgen: служба завершилась");
}

void close_service(Service& s) {
    if (s.stdin_fd >= 0) ::close(s.stdin_fd);
    s.stdin_fd = -1;
}

// The service makes "_tmp_cvgen_*" work folders beside the tracks and removes
// them when a generation ends; a service that was killed leaves them. Only
// one service runs, so at its start any that are there are stale.
void remove_stale_work_folders() {
    const fs::path dir = generated_music_dir();
    std::error_code ec;
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("_tmp_cvgen_") && it->is_directory() &&
            !it->is_symlink())
            stale.push_back(it->path());
    for (const auto& p : stale) fs::remove_all(p, ec);
}

// Under the slot lock: a running service in the slot, started when needed.
Status ensure_service(Slot& sl) {
    if (sl.service) {
        if (!platform::try_wait_process(sl.service->pid)) return {};
        close_service(*sl.service);
        sl.service.reset();
    }
    auto paths = musicgen_paths();
    if (!paths) return fail("not_installed");
    const auto data_root = studio_data_dir();
    if (!musicgen_dev_env()) {
        auto current = read_file(paths->script);
        if (!current || *current != musicgen_script()) {
            if (auto w = write_file_atomic(paths->script, musicgen_script()); !w)
                return fail("musicgen: " + w.error());
        }
#ifdef _WIN32
        (void)write_file_atomic(paths->python.parent_path() / "python312._pth", kPathFile);
#endif
    }
    platform::SpawnOptions options;
    options.argv = {paths->python.string(), paths->script.string()};
    options.cwd = paths->ace_root;
    options.env_unset = {"PYTHONPATH", "PYTHONHOME"};
    const fs::path checkpoints =
        data_root ? musicgen_root(*data_root) / "checkpoints" : paths->ace_root / "checkpoints";
    options.env_set = {{"CV_ACE_ROOT", paths->ace_root.string()},
                       {"ACESTEP_CHECKPOINTS_DIR", checkpoints.string()},
                       {"PYTHONUTF8", "1"},
                       {"PYTHONIOENCODING", "utf-8"}};
    // The system's Python runs the tier's own packages, ahead of the system's
    // and without the user's.
    if (!paths->packages.empty()) {
        options.env_set["PYTHONPATH"] = paths->packages.string();
        options.env_set["PYTHONNOUSERSITE"] = "1";
    }
    options.pipe_stdin = true;
    options.pipe_stdout = true;
    options.pipe_stderr = false;
    // A developer's run may come before anything made the data folder.
    if (data_root) {
        std::error_code ec;
        fs::create_directories(*data_root, ec);
    }
    options.stderr_file = data_root ? *data_root / "musicgen.log" : fs::path("/dev/null");
    remove_stale_work_folders();
    options.below_normal_priority = true;
    auto child = platform::spawn_process(options);
    if (!child) return fail("musicgen: " + child.error());
    if (child->stdin_fd < 0) return fail("stdin");
    if (child->stdout_fd < 0) return fail("stdout");
    const uint64_t generation = ++sl.starts;
    std::thread(musicgen_reply_reader, child->stdout_fd, generation).detach();
    app_log("musicgen: служба запущена");
    sl.service = Service{child->pid, child->stdin_fd, generation};
    return {};
}

}  // namespace

fs::path musicgen_packages_in(const fs::path& generation_root) {
    return generation_root / "py" / "site-packages";
}

std::optional<MusicgenPaths> musicgen_paths() {
    std::error_code ec;
    if (auto dev = musicgen_dev_env()) {
        fs::path script = platform::env_text("CV_GEN_SCRIPT")
                              .transform([](std::string s) { return fs::path(s); })
                              .value_or(platform::home_dir().value_or("/") / "corvanta" / "tools" /
                                        "musicgen" / "cvgen_serve.py");
        if (!fs::exists(script, ec)) return std::nullopt;
        // The service runs in the ACE folder: a relative script path would miss.
        return MusicgenPaths{dev->python, fs::absolute(script, ec), dev->ace_root, {}};
    }
    auto root = studio_data_dir();
    if (!root) return std::nullopt;
    const fs::path gen = musicgen_root(*root);
    auto python = platform::find_on_path("python3");
    if (!python || !fs::is_directory(gen / "ace" / "acestep", ec)) return std::nullopt;
    const InstalledFiles none;
    bool any = false;
    for (const auto& e : read_modules_list(*root, module_base()).entries) {
        if (e.group != "gen_fast") continue;
        any = true;
        if (e.extract && !module_file_installed(*root, e, none)) return std::nullopt;
    }
    if (!any) return std::nullopt;
    return MusicgenPaths{*python, gen / "cvgen_serve.py", gen / "ace", musicgen_packages_in(gen)};
}

Result<Json> musicgen_request(Json request, uint64_t timeout_secs) {
    auto& sl = service_slot();
    {
        std::lock_guard lock(sl.mutex);
        if (auto r = ensure_service(sl); !r) return fail(r.error());
    }
    const uint64_t id = ++id_counter();
    request["id"] = id;
    std::future<Json> future;
    {
        std::lock_guard lock(sl.mutex);
        if (!sl.service) return fail("musicgen");
        // Registered with the service it is written to, under the slot lock,
        // so only that service's end can fail it as "exited".
        future = replies().expect(id, sl.service->generation);
        if (!platform::write_to_pipe(sl.service->stdin_fd, json::dump(request) + "\n")) {
            replies().forget(id);
            close_service(*sl.service);
            sl.service.reset();
            return fail("musicgen");
        }
    }
    if (future.wait_for(std::chrono::seconds(timeout_secs)) != std::future_status::ready) {
        replies().forget(id);
        return fail("timeout");
    }
    Json answer = future.get();
    auto head = json::decode<ServiceAnswer>(answer);
    if (!head || !answer.is_object()) return fail("error");
    if (head->ok) return answer;
    return fail(head->error.value_or("error"));
}

void set_musicgen_reader_end_hook(HelperReplies::EndHook hook) {
    replies().set_end_hook(std::move(hook));
}

void stop_musicgen_service() {
    auto& sl = service_slot();
    std::lock_guard lock(sl.mutex);
    if (!sl.service) return;
    Service s = *sl.service;
    sl.service.reset();
    platform::kill_process_tree(s.pid);
    platform::wait_process(s.pid);
    close_service(s);
}

}  // namespace cv::modules
