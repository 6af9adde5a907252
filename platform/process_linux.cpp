#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <thread>

#include "platform/child_start.h"
#include "platform/process.h"
#include "platform/thread_stack.h"

extern char** environ;

namespace cv::platform {

namespace fs = std::filesystem;

std::string os_error_text(int error_number) {
    char buf[256];
    // GNU strerror_r answers a pointer that may or may not be `buf`.
    const char* text = strerror_r(error_number, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The environment the child gets: the parent's, less env_unset, plus env_set.
std::vector<std::string> child_environment(const SpawnOptions& o) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        auto name = kv.substr(0, kv.find('='));
        bool dropped =
            std::find(o.env_unset.begin(), o.env_unset.end(), name) != o.env_unset.end() ||
            o.env_set.contains(std::string(name));
        if (!dropped) env.emplace_back(kv);
    }
    for (const auto& [k, v] : o.env_set) env.push_back(k + "=" + v);
    return env;
}

std::string env_value(const std::vector<std::string>& env, std::string_view name) {
    for (const auto& kv : env)
        if (kv.size() > name.size() && kv.compare(0, name.size(), name) == 0 &&
            kv[name.size()] == '=')
            return kv.substr(name.size() + 1);
    return {};
}

// PATH search done before fork, so the child only calls execve.
std::optional<std::string> resolve_program(const std::string& program,
                                           const std::vector<std::string>& env) {
    if (program.find('/') != std::string::npos) return program;
    std::string path = env_value(env, "PATH");
    if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    return resolve_program(name, {std::string("PATH=") + (path ? path : "")});
}

namespace {

// What the child needs between clone and execve, all made before it
// starts: it shares the parent's memory and may not allocate.
struct ChildSetup {
    const SpawnOptions* o;
    const char* program;
    char** argv;
    char** envp;
    const char* cwd;       // empty: stay
    const char* err_file;  // empty: none
    pid_t parent;
    int in[2], out[2], err[2], status[2];
    int nice_step;  // for below-normal children
    int watch_fd;   // the children's watchdog, told of the child's group; -1: none
};

// In the child: "+<its pid>" to the watchdog, before anything can start
// below it. A watchdog that has gone raises SIGPIPE, taken back here while
// every signal is still blocked.
void tell_watchdog_from_child(int fd) {
    char line[24];
    char digits[16];
    int d = 0, n = 0;
    for (pid_t self = ::getpid(); d == 0 || self > 0; self /= 10)
        digits[d++] = static_cast<char>('0' + self % 10);
    line[n++] = '+';
    while (d > 0) line[n++] = digits[--d];
    line[n++] = '\n';
    if (::write(fd, line, static_cast<size_t>(n)) < 0) {
        sigset_t pipe_set;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        timespec zero{0, 0};
        (void)::sigtimedwait(&pipe_set, nullptr, &zero);
    }
}

// Below-normal children run 10 steps nicer. CV_BELOW_NORMAL_NICE (0-19)
// sets the step: the test suites set 0, so that their engines keep pace
// with everything else on a loaded machine.
int below_normal_nice_step() {
    const char* v = std::getenv("CV_BELOW_NORMAL_NICE");
    if (!v || !*v) return 10;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (*end || n < 0 || n > 19) return 10;
    return static_cast<int>(n);
}

// The child, up to execve, started by detail::start_child (no copy of the
// program: for a large one that costs far more than the tool's own start).
int child_main(void* arg) {
    const ChildSetup& c = *static_cast<const ChildSetup*>(arg);
    const SpawnOptions& o = *c.o;
    auto die = [&](int e) {
        ssize_t n = ::write(c.status[1], &e, sizeof e);
        (void)n;
        ::_exit(127);
    };
    detail::reset_child_handlers();
    if (o.new_session)
        ::setsid();
    else
        ::setpgid(0, 0);
    if (c.watch_fd >= 0) tell_watchdog_from_child(c.watch_fd);
    if (o.die_with_parent) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != c.parent) ::_exit(127);
    }
    if (o.below_normal_priority && c.nice_step > 0) (void)::nice(c.nice_step);
    int devnull = ::open("/dev/null", O_RDWR);
    if (::dup2(o.pipe_stdin ? c.in[0] : devnull, 0) < 0) die(errno);
    if (::dup2(o.pipe_stdout ? c.out[1] : devnull, 1) < 0) die(errno);
    if (*c.err_file) {
        int fd = ::open(c.err_file, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0) die(errno);
        if (::dup2(fd, 2) < 0) die(errno);
    } else if (::dup2(o.pipe_stderr ? c.err[1] : devnull, 2) < 0) {
        die(errno);
    }
    // The child must not hold the program's sockets and files (the page
    // server's connections among them) open for as long as it runs.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = 3; fd < 4096; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Signals the parent blocks must not leak into the child.
    detail::unblock_child_signals();
    if (*c.cwd && ::chdir(c.cwd) != 0) die(errno);
    ::execve(c.program, c.argv, c.envp);
    die(errno);
    return 127;
}

int watchdog_fd_for_start(std::shared_lock<std::shared_mutex>& hold);
void watch_group(pid_t group, bool told);
void child_reaped(pid_t pid);

Result<Child> spawn_now(const SpawnOptions& o) {
    if (o.argv.empty()) return fail("spawn_process: empty command line");
    auto env = child_environment(o);
    auto program = resolve_program(o.argv[0], env);
    if (!program) return fail(os_error_text(ENOENT));

    std::vector<char*> argv;
    for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);
    std::string cwd = o.cwd ? o.cwd->string() : std::string();
    std::string err_file = o.stderr_file ? o.stderr_file->string() : std::string();

    ChildSetup c{&o,          program->c_str(), argv.data(), envp.data(),
                 cwd.c_str(), err_file.c_str(), ::getpid(),  {-1, -1},
                 {-1, -1},    {-1, -1},         {-1, -1},    below_normal_nice_step(),
                 -1};
    auto close_all = [&] {
        for (int* p : {c.in, c.out, c.err, c.status}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
    };
    if ((o.pipe_stdin && ::pipe2(c.in, O_CLOEXEC) != 0) ||
        (o.pipe_stdout && ::pipe2(c.out, O_CLOEXEC) != 0) ||
        (o.pipe_stderr && !o.stderr_file && ::pipe2(c.err, O_CLOEXEC) != 0) ||
        ::pipe2(c.status, O_CLOEXEC) != 0) {
        int e = errno;
        close_all();
        return fail(os_error_text(e));
    }

    // The child tells the watchdog of its group itself, so nothing it
    // starts is ever outside the list; the descriptor stays open meanwhile.
    std::shared_lock<std::shared_mutex> watch_hold;
    if (o.group_ends_with_program) c.watch_fd = watchdog_fd_for_start(watch_hold);
    const pid_t pid = detail::start_child(child_main, &c);
    if (watch_hold.owns_lock()) watch_hold.unlock();
    if (pid < 0) {
        close_all();
        return fail(os_error_text(-pid));
    }

    // Also from the parent, so kills right after spawn hit the group.
    if (!o.new_session) ::setpgid(pid, pid);
    close_fd(c.status[1]);
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(c.status[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    close_fd(c.status[0]);
    close_fd(c.in[0]);
    close_fd(c.out[1]);
    close_fd(c.err[1]);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        close_fd(c.in[1]);
        close_fd(c.out[0]);
        close_fd(c.err[0]);
        if (c.watch_fd >= 0) {
            watch_group(pid, true);
            child_reaped(pid);
        }
        return fail(os_error_text(child_errno));
    }
    if (o.group_ends_with_program) watch_group(pid, c.watch_fd >= 0);
    return Child{pid, c.in[1], c.out[0], c.err[0]};
}

// The watchdog of the children's groups. PR_SET_PDEATHSIG ends only a direct
// child; what it started (ffmpeg under an engine, yt-dlp's helpers) would
// run on under init. The watchdog lives outside the program (its own
// session, every signal but SIGKILL ignored) and reads "+<group>" and
// "-<group>" lines; when the pipe's far end closes, the program has gone and
// every group still listed is killed. Each child registers its group itself
// before its execve, and the group is taken off once no member of it is
// left, so a number the system hands out again is never killed.
constexpr const char* kWatchScript =
    "trap '' HUP INT QUIT TERM PIPE USR1 USR2\n"
    "g=' '\n"
    "while IFS= read -r l; do\n"
    "  case $l in\n"
    "    +*) g=\"$g${l#+} \" ;;\n"
    "    -*) n=${l#-}; case $g in *\" $n \"*) g=\"${g%% $n *} ${g#* $n }\" ;; esac ;;\n"
    "  esac\n"
    "done\n"
    "for n in $g; do kill -s KILL -- \"-$n\" 2>/dev/null; done\n";

struct GroupWatch {
    std::mutex mu;
    pid_t pid = -1;  // the watchdog
    int fd = -1;     // its input
    std::set<pid_t> groups;
    // Held shared by starts whose child writes to `fd`; closing it takes it
    // whole and moves the generation on.
    std::shared_mutex fd_mu;
    std::atomic<uint64_t> fd_generation{0};
};

GroupWatch& group_watch() {
    static GroupWatch* w = new GroupWatch;  // used while the program ends
    return *w;
}

// Under the lock.
void drop_watchdog_input(GroupWatch& w) {
    std::unique_lock hold(w.fd_mu);
    close_fd(w.fd);
    ++w.fd_generation;
}

bool group_is_empty(pid_t group) {
    return ::kill(-group, 0) != 0 && errno == ESRCH;
}

// Under the lock. Starts the watchdog (again, when the last one was ended)
// and hands it the groups known so far.
bool start_watchdog(GroupWatch& w) {
    if (w.fd >= 0) return true;
    if (w.pid > 0) {
        int st;
        (void)::waitpid(w.pid, &st, WNOHANG);
        w.pid = -1;
    }
    SpawnOptions o;
    o.argv = {"/bin/sh", "-c", kWatchScript, "cv-children-watch"};
    o.pipe_stdin = true;
    o.pipe_stdout = o.pipe_stderr = false;
    o.below_normal_priority = false;
    o.die_with_parent = false;
    o.new_session = true;
    o.group_ends_with_program = false;
    auto child = spawn_now(o);
    if (!child) return false;
    w.pid = child->pid;
    w.fd = child->stdin_fd;
    std::string all;
    for (pid_t g : w.groups) all += "+" + std::to_string(g) + "\n";
    return all.empty() || write_to_pipe(w.fd, all);
}

// Under the lock: one line to the watchdog, which is started anew when the
// running one has gone.
void tell_watchdog(GroupWatch& w, const std::string& line) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!start_watchdog(w)) return;
        if (write_to_pipe(w.fd, line)) return;
        drop_watchdog_input(w);
    }
}

// Groups whose last member has ended are taken off the list.
void forget_empty_groups(GroupWatch& w) {
    for (auto it = w.groups.begin(); it != w.groups.end();) {
        if (group_is_empty(*it)) {
            tell_watchdog(w, "-" + std::to_string(*it) + "\n");
            it = w.groups.erase(it);
        } else {
            ++it;
        }
    }
}

int watchdog_fd_for_start(std::shared_lock<std::shared_mutex>& hold) {
    auto& w = group_watch();
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = -1;
        uint64_t generation = 0;
        {
            std::lock_guard lock(w.mu);
            if (!start_watchdog(w)) return -1;
            fd = w.fd;
            generation = w.fd_generation;
        }
        hold = std::shared_lock(w.fd_mu);
        if (w.fd_generation == generation) return fd;
        hold.unlock();
    }
    return -1;
}

// `told`: the child itself has written its line.
void watch_group(pid_t group, bool told) {
    auto& w = group_watch();
    std::lock_guard lock(w.mu);
    forget_empty_groups(w);
    w.groups.insert(group);
    if (!told) tell_watchdog(w, "+" + std::to_string(group) + "\n");
}

// A child was reaped: its group, and any other that has emptied since, leave
// the list.
void child_reaped(pid_t pid) {
    auto& w = group_watch();
    std::lock_guard lock(w.mu);
    if (w.groups.empty() || (!w.groups.contains(pid) && pid != w.pid)) return;
    if (pid == w.pid) {
        drop_watchdog_input(w);
        w.pid = -1;
    }
    forget_empty_groups(w);
}

// PR_SET_PDEATHSIG fires when the *thread* that forked ends, not the process.
// Children that must die with the program are therefore forked from one
// thread that lives as long as the process, never from a pool thread that
// may retire.
struct Spawner {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    bool started = false;
};

Spawner& spawner() {
    static Spawner* s = new Spawner;  // its thread outlives static destruction
    return *s;
}

Result<Child> spawn_on_spawner(const SpawnOptions& o) {
    auto& s = spawner();
    std::packaged_task<Result<Child>()> task([&o] { return spawn_now(o); });
    auto done = task.get_future();
    {
        std::lock_guard lock(s.mu);
        if (!s.started) {
            s.started = true;
            std::thread([&s] {
                install_thread_signal_stack();
                for (;;) {
                    std::function<void()> job;
                    {
                        std::unique_lock lock(s.mu);
                        s.cv.wait(lock, [&] { return !s.jobs.empty(); });
                        job = std::move(s.jobs.front());
                        s.jobs.pop_front();
                    }
                    job();
                }
            }).detach();
        }
        s.jobs.emplace_back([&task] { task(); });
    }
    s.cv.notify_one();
    return done.get();
}

int decode_status(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

// Parent pid and process group from /proc/<pid>/stat (the command name in
// parentheses may hold spaces, so parse after the last ')').
bool read_stat(pid_t pid, pid_t& ppid, pid_t& pgrp) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return false;
    auto close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(text.substr(close + 1));
    char state;
    return static_cast<bool>(rest >> state >> ppid >> pgrp);
}

// Every process id, in /proc's listing order; none when /proc cannot be listed.
std::optional<std::vector<pid_t>> list_pids() {
    DIR* d = ::opendir("/proc");
    if (!d) return std::nullopt;
    std::vector<pid_t> out;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long v = std::strtol(e->d_name, &end, 10);
        if (end && *end == '\0' && v > 0) out.push_back(static_cast<pid_t>(v));
    }
    ::closedir(d);
    return out;
}

std::vector<pid_t> all_pids() {
    return list_pids().value_or(std::vector<pid_t>{});
}

// Walks the processes in pid order with the executable link of each one
// whose link reads, until `visit` answers true; false (errno set) when /proc
// cannot be listed.
bool walk_executables(const std::function<bool(pid_t, const fs::path&)>& visit) {
    auto pids = list_pids();
    if (!pids) return false;
    std::sort(pids->begin(), pids->end());
    for (pid_t p : *pids) {
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/" + std::to_string(p) + "/exe", ec);
        if (!ec && visit(p, exe)) break;
    }
    return true;
}

// The first process, by pid, whose executable `wanted` takes.
Result<std::optional<RunningExecutable>> first_process_whose_executable(
    const std::function<bool(const fs::path&)>& wanted) {
    std::optional<RunningExecutable> found;
    bool listed = walk_executables([&](pid_t p, const fs::path& exe) {
        if (!wanted(exe)) return false;
        found = RunningExecutable{p, exe};
        return true;
    });
    if (!listed) return fail(os_error_text(errno));
    return found;
}

// The system's boot time in Unix seconds (btime of /proc/stat); 0 when unknown.
int64_t boot_time() {
    std::ifstream st("/proc/stat");
    std::string key;
    while (st >> key) {
        if (key == "btime") {
            int64_t btime = 0;
            st >> btime;
            return btime;
        }
    }
    return 0;
}

}  // namespace

std::string read_to_end_and_close(int fd) {
    std::string out;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(fd);
    return out;
}

Result<Child> spawn_process(const SpawnOptions& options) {
    if (options.die_with_parent) return spawn_on_spawner(options);
    return spawn_now(options);
}

int wait_process(pid_t pid) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    child_reaped(pid);
    return decode_status(st);
}

std::optional<int> try_wait_process(pid_t pid) {
    int st = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return std::nullopt;
    if (r < 0) return -1;
    child_reaped(pid);
    return decode_status(st);
}

std::optional<int> wait_process_until(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    // Without a process descriptor (an old kernel) its state is looked at
    // every 5 ms.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    std::optional<int> code;
    for (;;) {
        if ((code = try_wait_process(pid))) break;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            (void)::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
        } else {
            ::usleep(5 * 1000);
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    return code;
}

Result<RunOutput> run_process(const SpawnOptions& options, std::chrono::milliseconds timeout) {
    auto child = spawn_process(options);
    if (!child) return fail(child.error());
    close_fd(child->stdin_fd);
    RunOutput result;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int fds[2] = {child->stdout_fd, child->stderr_fd};
    std::string* sinks[2] = {&result.out, &result.err};
    char buf[65536];
    while (fds[0] >= 0 || fds[1] >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            break;
        }
        pollfd p[2];
        int count = 0;
        int which[2];
        for (int i = 0; i < 2; ++i)
            if (fds[i] >= 0) {
                p[count] = {fds[i], POLLIN, 0};
                which[count++] = i;
            }
        int r = ::poll(p, count, static_cast<int>(std::min<long long>(left.count(), 1000 * 60)));
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < count; ++k) {
            if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int i = which[k];
            ssize_t n = ::read(fds[i], buf, sizeof buf);
            if (n > 0)
                sinks[i]->append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                close_fd(fds[i]);
        }
    }
    close_fd(fds[0]);
    close_fd(fds[1]);
    // A child that closed its outputs but lingers is held to the same limit.
    if (!result.timed_out) {
        if (auto code = wait_process_until(child->pid, deadline)) {
            result.exit_code = *code;
            return result;
        }
        result.timed_out = true;
    }
    kill_process_tree(child->pid);
    result.exit_code = wait_process(child->pid);
    return result;
}

std::vector<pid_t> descendant_pids(pid_t pid) {
    std::multimap<pid_t, pid_t> children;
    for (pid_t p : all_pids()) {
        pid_t ppid = 0, pgrp = 0;
        if (read_stat(p, ppid, pgrp)) children.emplace(ppid, p);
    }
    std::vector<pid_t> out;
    std::set<pid_t> seen{pid};
    std::vector<pid_t> todo{pid};
    while (!todo.empty()) {
        pid_t cur = todo.back();
        todo.pop_back();
        auto [a, b] = children.equal_range(cur);
        for (auto it = a; it != b; ++it)
            if (seen.insert(it->second).second) {
                out.push_back(it->second);
                todo.push_back(it->second);
            }
    }
    return out;
}

std::vector<pid_t> child_pids(pid_t pid) {
    std::vector<pid_t> out;
    for (pid_t p : all_pids()) {
        pid_t ppid = 0, pgrp = 0;
        if (p != pid && read_stat(p, ppid, pgrp) && ppid == pid) out.push_back(p);
    }
    return out;
}

void kill_process_tree(pid_t pid) {
    if (pid <= 0) return;
    // Collect first: once the parent dies its children are re-parented and
    // can no longer be found through it.
    auto tree = descendant_pids(pid);
    pid_t ppid = 0, pgrp = 0;
    if (read_stat(pid, ppid, pgrp) && pgrp == pid && pgrp != ::getpgrp()) ::kill(-pgrp, SIGKILL);
    ::kill(pid, SIGKILL);
    for (pid_t p : tree) ::kill(p, SIGKILL);
}

Result<std::optional<RunningExecutable>> first_process_by_executable(std::string_view name) {
    return first_process_whose_executable([name](const fs::path& exe) {
        std::error_code ec;
        // A deleted executable reads "... (deleted)".
        return exe.filename() == name && fs::is_regular_file(exe, ec);
    });
}

Result<std::optional<RunningExecutable>> first_process_by_executable_path(
    const std::vector<fs::path>& paths) {
    // The kernel names a process's executable by its real path.
    std::vector<fs::path> wanted;
    for (const auto& p : paths) {
        std::error_code ec;
        fs::path real = fs::canonical(p, ec);
        if (!ec && fs::is_regular_file(real, ec)) wanted.push_back(real);
    }
    if (wanted.empty()) return std::optional<RunningExecutable>{};
    return first_process_whose_executable([&wanted](const fs::path& exe) {
        return std::find(wanted.begin(), wanted.end(), exe) != wanted.end();
    });
}

std::vector<pid_t> processes_by_executable_path(const fs::path& path) {
    std::vector<pid_t> out;
    const std::string want = path.lexically_normal().string();
    const std::string replaced = want + " (deleted)";
    walk_executables([&](pid_t p, const fs::path& exe) {
        if (p != ::getpid() && (exe.string() == want || exe.string() == replaced)) out.push_back(p);
        return false;
    });
    return out;
}

int64_t process_start_time(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) return 0;
    std::istringstream rest(text.substr(close + 2));
    // Fields after the name start at 3 (state); starttime, in clock ticks
    // since boot, is field 22.
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
        if (i < 22) continue;
        long ticks = ::sysconf(_SC_CLK_TCK);
        if (ticks <= 0) ticks = 100;
        char* end = nullptr;
        long long since_boot = std::strtoll(field.c_str(), &end, 10);
        if (!end || *end != '\0') return 0;
        return boot_time() + since_boot / ticks;
    }
    return 0;
}

Result<fs::path> running_program_path() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(os_error_text(ec.value()));
    return self;
}

namespace {

struct Job {
    std::mutex mu;
    std::set<pid_t> groups;  // groups of assigned children, while any member lives
    int running = 0;         // assigned children not yet released
};

Job& job() {
    static Job* j = new Job;  // used from the exit clean-up, after statics go
    return *j;
}

struct ProcInfo {
    pid_t pid, ppid, pgrp;
    char state;
};

std::vector<ProcInfo> proc_table() {
    std::vector<ProcInfo> out;
    for (pid_t p : all_pids()) {
        std::ifstream in("/proc/" + std::to_string(p) + "/stat");
        std::string text;
        if (!std::getline(in, text)) continue;
        auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        ProcInfo info{p, 0, 0, '?'};
        if (rest >> info.state >> info.ppid >> info.pgrp) out.push_back(info);
    }
    return out;
}

// Ended processes the program adopted are reaped: children of its own that
// lead no group (every child the program starts leads one and is waited for
// by its owner) and sit outside the program's own group (where the toolkits'
// helpers live, waited for by them). A group with no member left is
// forgotten, so a reused number is never killed.
void reap_and_prune(Job& j) {
    const pid_t self = ::getpid(), own_group = ::getpgrp();
    std::set<pid_t> alive;
    for (const auto& p : proc_table()) {
        if (p.ppid == self && p.state == 'Z' && p.pid != p.pgrp && p.pgrp != own_group) {
            int st;
            ::waitpid(p.pid, &st, WNOHANG);
            continue;
        }
        if (j.groups.contains(p.pgrp)) alive.insert(p.pgrp);
    }
    std::erase_if(j.groups, [&](pid_t g) { return !alive.contains(g); });
}

}  // namespace

void job_assign(pid_t pid) {
    if (pid <= 0) return;
    auto& j = job();
    std::lock_guard lock(j.mu);
    if (j.running++ == 0) ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    j.groups.insert(pid);
}

void job_release(pid_t pid) {
    if (pid <= 0) return;
    auto& j = job();
    std::lock_guard lock(j.mu);
    if (j.running > 0 && --j.running == 0) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    reap_and_prune(j);
}

void job_kill_all() {
    auto& j = job();
    std::lock_guard lock(j.mu);
    for (pid_t g : j.groups) ::kill(-g, SIGKILL);
    reap_and_prune(j);
}

std::vector<pid_t> find_processes_by_name(const std::string& name) {
    std::vector<pid_t> out;
    for (pid_t p : all_pids()) {
        std::string base = "/proc/" + std::to_string(p);
        std::error_code ec;
        auto exe = fs::read_symlink(base + "/exe", ec);
        bool match = !ec && exe.filename() == name;
        if (!match) {
            std::ifstream cmd(base + "/cmdline");
            std::string argv0;
            if (std::getline(cmd, argv0, '\0') && !argv0.empty())
                match = fs::path(argv0).filename() == name;
        }
        if (!match && name.size() <= 15) {
            std::ifstream comm(base + "/comm");
            std::string c;
            match = std::getline(comm, c) && c == name;
        }
        if (match) out.push_back(p);
    }
    return out;
}

bool write_to_pipe(int fd, std::string_view data) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    bool ok = true;
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            // The signal was raised for this thread while blocked: take it
            // back, so it does not fire once the mask is restored.
            if (errno == EPIPE) {
                timespec zero{0, 0};
                sigtimedwait(&pipe_set, nullptr, &zero);
            }
            break;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

}  // namespace cv::platform
