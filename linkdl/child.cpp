#include "linkdl/child.h"

#include <poll.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <thread>

#include "core/locked.h"
#include "core/text.h"
#include "linkdl/state.h"

namespace cv::linkdl {

namespace {

using Clock = std::chrono::steady_clock;

Locked<ChildTimings>& timings() {
    static Locked<ChildTimings> t;
    return t;
}

Locked<std::optional<LinkChild>>& current() {
    static auto* c = new Locked<std::optional<LinkChild>>;  // read by the exit clean-up
    return *c;
}

// One output stream: bytes up to each line feed become a line.
struct Stream {
    int fd = -1;
    ChildStream kind = ChildStream::out;
    std::string pending;
};

std::string clean_line(std::string_view raw) {
    while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
    return utf8_lossy(raw);
}

}  // namespace

void set_child_timings(ChildTimings value) {
    timings().set(value);
}

std::shared_mutex& ytdlp_tool_lock() {
    static std::shared_mutex m;
    return m;
}

std::atomic<bool>& link_engine_interrupted() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::optional<LinkChild> current_link_child() {
    return current().get();
}

void taskkill_tree(pid_t pid) {
    platform::kill_process_tree(pid);
}

void kill_child_processes(pid_t pid) {
    auto children = platform::child_pids(pid);
    if (children.empty()) {
        taskkill_tree(pid);
        return;
    }
    for (pid_t c : children) taskkill_tree(c);
}

Result<ChildRun> run_link_child(platform::SpawnOptions command, std::optional<std::string> key,
                                bool engine, const LineCallback& callback) {
    const ChildTimings t = timings().get();
    std::shared_lock<std::shared_mutex> tool_lock;
    if (!engine) tool_lock = std::shared_lock(ytdlp_tool_lock());
    command.pipe_stdin = false;
    command.pipe_stdout = true;
    command.pipe_stderr = true;
    command.stderr_file.reset();
    auto child = platform::spawn_process(command);
    if (!child) return fail(std::move(child.error()));
    const pid_t pid = child->pid;
    platform::job_assign(pid);
    if (key) current().set(LinkChild{*key, pid, engine});

    ChildRun run;
    Stream streams[2] = {{child->stdout_fd, ChildStream::out, {}},
                         {child->stderr_fd, ChildStream::err, {}}};
    bool killed = false, tree_killed = false;
    Clock::time_point kill_time{};
    Clock::time_point last_event = Clock::now();

    auto stop = [&] {
        kill_child_processes(pid);
        kill_time = Clock::now();
        killed = true;
    };
    auto deliver = [&](ChildStream kind, std::string line) {
        if (kind == ChildStream::err && !is_blank(line)) {
            run.stderr_tail.push_back(line);
            if (run.stderr_tail.size() > 80) run.stderr_tail.erase(run.stderr_tail.begin());
        }
        auto answer = callback(ChildEvent{kind, std::move(line)});
        if (killed) return;
        if (answer) {
            run.stop_kind = std::move(answer);
            stop();
        } else if (key && is_link_canceled(*key)) {
            run.canceled = true;
            stop();
        }
    };

    char buf[8192];
    while (streams[0].fd >= 0 || streams[1].fd >= 0) {
        auto now = Clock::now();
        if (killed && !tree_killed && now - kill_time > t.tree_kill_after) {
            taskkill_tree(pid);
            tree_killed = true;
        }
        if (killed && now - kill_time > t.pipe_deadline) break;
        auto quiet = now - last_event;
        auto wait = quiet >= t.tick
                        ? std::chrono::milliseconds(0)
                        : std::chrono::duration_cast<std::chrono::milliseconds>(t.tick - quiet);
        if (wait.count() == 0) {
            last_event = now;
            deliver(ChildStream::tick, {});
            continue;
        }
        pollfd p[2];
        int which[2];
        int n = 0;
        for (int i = 0; i < 2; ++i)
            if (streams[i].fd >= 0) {
                p[n] = {streams[i].fd, POLLIN, 0};
                which[n++] = i;
            }
        int r = ::poll(p, n, static_cast<int>(wait.count()) + 1);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        for (int k = 0; k < n; ++k) {
            if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Stream& s = streams[which[k]];
            ssize_t got = ::read(s.fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                if (!s.pending.empty()) {
                    last_event = Clock::now();
                    deliver(s.kind, clean_line(s.pending));
                    s.pending.clear();
                }
                ::close(s.fd);
                s.fd = -1;
                continue;
            }
            // Only the new bytes are looked through for line ends.
            size_t from = s.pending.size();
            s.pending.append(buf, static_cast<size_t>(got));
            size_t start = 0;
            for (size_t nl; (nl = s.pending.find('\n', from)) != std::string::npos;
                 start = from = nl + 1) {
                last_event = Clock::now();
                deliver(s.kind, clean_line(std::string_view(s.pending).substr(start, nl - start)));
            }
            s.pending.erase(0, start);
        }
    }
    for (auto& s : streams)
        if (s.fd >= 0) ::close(s.fd);

    // Outputs closed while the child stays: its limits and cancel still hold.
    std::optional<int> ended;
    while (!(ended = platform::wait_process_until(pid, Clock::now() + t.tick))) {
        if (!killed) {
            deliver(ChildStream::tick, {});
        } else if (!tree_killed && Clock::now() - kill_time > t.tree_kill_after) {
            taskkill_tree(pid);
            tree_killed = true;
        }
    }
    const int code = *ended;
    if (code >= 0) run.exit_code = static_cast<uint32_t>(code);
    if (key) {
        current().with([&](std::optional<LinkChild>& c) {
            if (c && c->key == *key && c->pid == pid) c.reset();
            if (is_link_canceled(*key)) run.canceled = true;
        });
    }
    platform::job_release(pid);
    return run;
}

namespace {
std::atomic<bool>& quitting() {
    static std::atomic<bool> flag{false};
    return flag;
}
}  // namespace

bool link_downloader_quitting() {
    return quitting().load();
}

void reset_link_quitting_for_tests() {
    quitting() = false;
}

void stop_link_download_child() {
    // Before any child is ended: the run that sees its child die reads it
    // as the quit, not as the site's failure.
    quitting() = true;
    if (auto record = current_link_child()) {
        const pid_t pid = record->pid;
        kill_child_processes(pid);
        bool gone = false;
        for (int i = 0; i < 20 && !gone; ++i) {
            auto now = current_link_child();
            gone = !now || now->pid != pid;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!gone) taskkill_tree(pid);
    }
    // The job's kill-on-close: nothing the downloader started outlives the program.
    platform::job_kill_all();
}

bool stop_link_engine_for_replacement() {
    auto record = current_link_child();
    if (!record || !record->engine) return false;
    link_engine_interrupted() = true;
    // The engine itself too: with only its children gone it could start
    // new ones from the files being replaced.
    taskkill_tree(record->pid);
    return true;
}

}  // namespace cv::linkdl
