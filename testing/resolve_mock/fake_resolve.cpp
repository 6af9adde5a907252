#include "testing/resolve_mock/fake_resolve.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "core/test_fixtures.h"
#include "platform/process.h"

namespace cv::testing {

namespace fs = std::filesystem;

namespace {

fs::path make_temp_root() {
    std::string pattern = (fs::temp_directory_path() / "cv-resolve-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    return made ? fs::path(made) : fs::path(pattern);
}

}  // namespace

bool eventually(const std::function<bool()>& done, int timeout_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

fs::path FakeResolve::mock_dir() {
    return CV_RESOLVE_MOCK_DIR;
}

FakeResolve::FakeResolve(const Json& state, bool with_fusion_folder) {
    root = make_temp_root();
    user_dir = root / "user";
    fusion_dir = user_dir / "Fusion";
    bridge_dir = fusion_dir / "Scripts" / "Utility" / "Corvanta";
    install_dir = root / "opt";
    state_path = root / "state.json";
    dump_path = root / "state.json.out";
    gone_path = root / "gone";
    exe_name = "resolve" + std::to_string(getpid());
    fs::create_directories(user_dir);
    if (with_fusion_folder) fs::create_directories(fusion_dir);
    fs::create_directories(install_dir / "bin");
    fs::create_directories(root / "appdata");
    fs::create_directories(root / "local");
    fs::create_symlink(mock_dir() / "fuscript", install_dir / "bin" / "fuscript");
    write_state(state);
    setenv("CV_RESOLVE_USER_DIR", user_dir.c_str(), 1);
    setenv("CV_RESOLVE_INSTALL_DIR", install_dir.c_str(), 1);
    setenv("CV_RESOLVE_EXE_NAME", exe_name.c_str(), 1);
    setenv("CV_MOCK_RESOLVE_STATE", state_path.c_str(), 1);
    setenv("CV_MOCK_RESOLVE_DUMP", dump_path.c_str(), 1);
    setenv("CV_MOCK_RESOLVE_GONE", gone_path.c_str(), 1);
    setenv("CV_MOCK_RESOLVE_MAX_SECONDS", "120", 1);
    setenv("APPDATA", (root / "appdata").c_str(), 1);
    setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
    unsetenv("CV_MOCK_RESOLVE_MODE");
}

FakeResolve::~FakeResolve() {
    // Every bridge copy ends at its next pass; the fake Resolve goes too.
    std::error_code ec;
    if (fs::is_directory(bridge_dir, ec)) {
        std::string beat = read_text(bridge_dir / "heartbeat.txt");
        long long when = beat.empty() ? 0 : std::atoll(beat.c_str());
        long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        write_text(bridge_dir / "stop.txt", "");
        // A live bridge deletes stop.txt on its next pass and ends.
        if (now - when <= 5) eventually([&] { return !fs::exists(bridge_dir / "stop.txt"); }, 5000);
    }
    make_gone();
    for (pid_t pid : children) {
        eventually([&] { return platform::try_wait_process(pid).has_value(); }, 5000);
        if (!platform::try_wait_process(pid)) {
            platform::kill_process_tree(pid);
            platform::wait_process(pid);
        }
    }
    stop_process();
    fs::remove_all(root, ec);
}

void FakeResolve::start_process() {
    if (resolve_pid > 0) return;
    fs::path exe = install_dir / "bin" / exe_name;
    fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all);
    platform::SpawnOptions options;
    options.argv = {exe.string(), "600"};
    options.pipe_stdout = false;
    options.pipe_stderr = false;
    auto child = platform::spawn_process(options);
    if (child) resolve_pid = child->pid;
}

void FakeResolve::stop_process() {
    if (resolve_pid <= 0) return;
    platform::kill_process_tree(resolve_pid);
    platform::wait_process(resolve_pid);
    resolve_pid = -1;
}

void FakeResolve::write_state(const Json& state) {
    std::error_code ec;
    fs::remove(dump_path, ec);
    write_text(state_path, json::dump(state));
}

Json FakeResolve::state() const {
    std::error_code ec;
    std::string text = read_text(fs::exists(dump_path, ec) ? dump_path : state_path);
    auto parsed = json::parse(text);
    return parsed ? json::without_marks(*parsed) : Json();
}

pid_t FakeResolve::run_inside(const fs::path& script) {
    platform::SpawnOptions options;
    options.argv = {"luajit", (mock_dir() / "harness.lua").string(), "inside", script.string()};
    // Scripts inside Resolve run at Resolve's own priority.
    options.below_normal_priority = false;
    options.pipe_stdout = false;
    options.pipe_stderr = false;
    auto child = platform::spawn_process(options);
    if (!child) return -1;
    children.push_back(child->pid);
    return child->pid;
}

void FakeResolve::run_resolve_start() {
    platform::SpawnOptions options;
    options.argv = {"luajit", (mock_dir() / "harness.lua").string(), "resolve-start"};
    options.below_normal_priority = false;
    auto r = platform::run_process(options, std::chrono::milliseconds(60000));
    (void)r;
}

void FakeResolve::make_gone() {
    write_text(gone_path, "gone");
}

void FakeResolve::open_project(const std::string& name) {
    write_text(fs::path(state_path.string() + ".open"), name);
}

}  // namespace cv::testing
