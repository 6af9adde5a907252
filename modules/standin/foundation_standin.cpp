// Minimal core and platform functions for building this folder before the
// foundation's own implementations are in the tree. Not linked once they are.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "platform/process.h"

extern char** environ;

namespace cv {

namespace {
std::optional<fs::path> env_path(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return fs::path(v);
}
}  // namespace

std::optional<fs::path> app_data_dir() {
    auto base = env_path("APPDATA");
    if (!base) base = env_path("XDG_CONFIG_HOME");
    if (!base) {
        auto home = env_path("HOME");
        if (!home) return std::nullopt;
        base = *home / ".config";
    }
    return *base / "com.dravell.corvantastudio";
}
std::optional<fs::path> product_local_dir() {
    auto base = env_path("LOCALAPPDATA");
    if (!base) return std::nullopt;
    return *base / "Corvanta" / "Lumbrook";
}
std::optional<fs::path> studio_data_dir() {
    auto p = product_local_dir();
    if (!p) return std::nullopt;
    return p->parent_path() / "Studio";
}
fs::path exports_root() {
    auto home = env_path("HOME");
    return (home ? *home / "Documents" : fs::temp_directory_path()) / "Corvanta_Exports";
}
bool is_valid_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    size_t chars = 0;
    for (unsigned char c : name)
        if ((c & 0xC0) != 0x80) ++chars;
    if (chars > 120) return false;
    if (name.back() == ' ' || name.back() == '.') return false;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) return false;
        if (c == 0xC2 && i + 1 < name.size()) {
            unsigned char d = static_cast<unsigned char>(name[i + 1]);
            if (d >= 0x80 && d <= 0x9F) return false;
        }
        if (std::strchr("\\/:*?\"<>|", c) && c != 0) return false;
    }
    return true;
}
std::string path_to_string(const fs::path& path) { return path.string(); }
std::optional<uint64_t> free_space_for_path(const fs::path& path) {
    std::error_code ec;
    fs::path p = path;
    while (!p.empty() && !fs::exists(p, ec)) p = p.parent_path();
    struct statvfs st{};
    if (p.empty() || statvfs(p.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

Result<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
Status write_file_atomic(const fs::path& target, std::string_view bytes) {
    fs::path tmp = target;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return fail("cannot write " + tmp.string());
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) return fail("cannot write " + tmp.string());
    }
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) return fail(ec.message());
    return {};
}

void app_log(std::string_view message) {
    static std::mutex m;
    std::lock_guard lock(m);
    std::time_t now = std::time(nullptr);
    char when[32];
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    std::string line = std::string("[") + when + " UTC] " + std::string(message) + "\n";
    std::cout << line << std::flush;
    if (auto dir = app_data_dir()) {
        std::error_code ec;
        fs::create_directories(*dir, ec);
        std::ofstream(*dir / "app.log", std::ios::app) << line;
    }
}


}  // namespace cv

namespace cv::platform {

std::string os_error_text(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

Result<Child> spawn_process(const SpawnOptions& o) {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (o.pipe_stdin && pipe2(in, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    if (o.pipe_stdout && pipe2(out, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    if (o.pipe_stderr && pipe2(err, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    int errfile = -1;
    if (o.stderr_file) errfile = ::open(o.stderr_file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_t pid = fork();
    if (pid < 0) return fail(os_error_text(errno));
    if (pid == 0) {
        setpgid(0, 0);
        if (o.die_with_parent) prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (o.below_normal_priority) (void)nice(10);
        int devnull = ::open("/dev/null", O_RDWR);
        dup2(o.pipe_stdin ? in[0] : devnull, 0);
        dup2(o.pipe_stdout ? out[1] : devnull, 1);
        dup2(o.pipe_stderr ? err[1] : (errfile >= 0 ? errfile : devnull), 2);
        if (o.cwd && chdir(o.cwd->c_str()) != 0) _exit(127);
        for (const auto& k : o.env_unset) unsetenv(k.c_str());
        for (const auto& [k, v] : o.env_set) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (errfile >= 0) close(errfile);
    Child c;
    c.pid = pid;
    if (o.pipe_stdin) { close(in[0]); c.stdin_fd = in[1]; }
    if (o.pipe_stdout) { close(out[1]); c.stdout_fd = out[0]; }
    if (o.pipe_stderr) { close(err[1]); c.stderr_fd = err[0]; }
    return c;
}

int wait_process(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
std::optional<int> try_wait_process(pid_t pid) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == 0) return std::nullopt;
    if (r < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
void kill_process_tree(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}
Result<RunOutput> run_process(const SpawnOptions& options, std::chrono::milliseconds timeout) {
    SpawnOptions o = options;
    o.pipe_stdout = true;
    o.pipe_stderr = true;
    auto c = spawn_process(o);
    if (!c) return fail(c.error());
    RunOutput r;
    auto reader = [](int fd, std::string* to) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) to->append(buf, static_cast<size_t>(n));
        close(fd);
    };
    std::thread a(reader, c->stdout_fd, &r.out), b(reader, c->stderr_fd, &r.err);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<int> code;
    while (!(code = try_wait_process(c->pid))) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill_process_tree(c->pid);
            code = wait_process(c->pid);
            r.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    a.join();
    b.join();
    r.exit_code = *code;
    return r;
}

}  // namespace cv::platform
