#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/child_start.h"
#include "platform/launcher.h"
#include "platform/process.h"

extern char** environ;

namespace cv::platform {

namespace {

std::mutex& launcher_hook_mutex() {
    static std::mutex m;
    return m;
}
LauncherHook& launcher_hook_slot() {
    static LauncherHook hook;
    return hook;
}
LauncherHook current_hook() {
    std::lock_guard lock(launcher_hook_mutex());
    return launcher_hook_slot();
}

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// PATH lookup done before fork, so the child only makes async-signal-safe calls.
std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return is_executable_file(name) ? name : std::string();
    const char* path_env = std::getenv("PATH");
    std::string_view dirs = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
        if (is_executable_file(candidate)) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return {};
}

void write_errno(int fd, int error) {
    ssize_t ignored = ::write(fd, &error, sizeof error);
    (void)ignored;
}

// Directory that holds `path` (the path itself when it is a folder).
std::string containing_folder(std::string_view path) {
    std::filesystem::path p{std::string(path)};
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) return p.string();
    auto parent = p.parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

void set_launcher_hook(LauncherHook hook) {
    std::lock_guard lock(launcher_hook_mutex());
    launcher_hook_slot() = std::move(hook);
}

std::string file_uri(std::string_view absolute_path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : absolute_path) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// What the two children of a detached start share with the caller, who
// waits while they run in its memory.
struct DetachedStart {
    const char* program;
    char** argv;
    int report;  // the failed exec's errno goes here
    int devnull;
};

int detached_program(void* arg) {
    const auto& d = *static_cast<const DetachedStart*>(arg);
    detail::reset_child_handlers();
    ::dup2(d.devnull, 0);
    ::dup2(d.devnull, 1);
    ::dup2(d.devnull, 2);
    // The program outlives us: it must not hold our sockets and files open.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = 3; fd < 4096; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    detail::unblock_child_signals();
    ::execve(d.program, d.argv, environ);
    write_errno(d.report, errno);
    ::_exit(127);
}

// Two starts: the program is re-parented to init and never becomes our
// zombie; its own session keeps it out of our process group.
int detached_middle(void* arg) {
    const auto& d = *static_cast<const DetachedStart*>(arg);
    detail::reset_child_handlers();
    ::setsid();
    pid_t program = detail::start_child(detached_program, arg);
    if (program < 0) {
        write_errno(d.report, -program);
        ::_exit(1);
    }
    ::_exit(0);
}

Status spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return fail(os_error_text(EINVAL));
    std::string program = find_program(argv[0]);
    if (program.empty()) return fail(os_error_text(ENOENT));

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The program reports a failed exec through this pipe; a successful
    // exec closes it (close-on-exec), so the caller reads end-of-file.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull < 0) {
        int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return fail(os_error_text(e));
    }

    DetachedStart start{program.c_str(), args.data(), report[1], devnull};
    pid_t middle = detail::start_child(detached_middle, &start);
    ::close(report[1]);
    ::close(devnull);
    if (middle < 0) {
        ::close(report[0]);
        return fail(os_error_text(-middle));
    }

    int child_error = 0;
    size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(&child_error);
    while (got < sizeof child_error) {
        ssize_t n = ::read(report[0], bytes + got, sizeof child_error - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(report[0]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    if (got == sizeof child_error) return fail(os_error_text(child_error));
    return {};
}

Status shell_open(std::string_view target) {
    if (auto hook = current_hook()) return hook("open", target);
    // xdg-open takes a leading dash as an option of its own.
    if (target.empty() || target.front() == '-') return fail(os_error_text(EINVAL));
    return spawn_detached({"xdg-open", std::string(target)});
}

Status reveal_in_folder(std::string_view path) {
    if (auto hook = current_hook()) return hook("reveal", path);
    if (path.empty() || path.front() != '/') return fail(os_error_text(EINVAL));
    // Ask the desktop's file manager to select the item; without one, open
    // the folder. The script is constant: the address and the folder travel
    // as positional parameters and are never parsed by the shell. The
    // address is percent-encoded, so it cannot end the quoted GVariant text.
    static const char* script =
        "gdbus call --session --timeout 5 --dest org.freedesktop.FileManager1 "
        "--object-path /org/freedesktop/FileManager1 "
        "--method org.freedesktop.FileManager1.ShowItems \"['$1']\" '' >/dev/null 2>&1 "
        "|| exec xdg-open \"$2\"";
    std::string folder = containing_folder(path);
    if (folder.front() == '-') folder = "./" + folder;
    return spawn_detached({"sh", "-c", script, "sh", file_uri(path), folder});
}

}  // namespace cv::platform
