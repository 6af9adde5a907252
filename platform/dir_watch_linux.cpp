#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "platform/dir_watch.h"
#include "platform/thread_stack.h"
#include "platform/walk.h"

namespace cv::platform {

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                           IN_DONT_FOLLOW | IN_EXCL_UNLINK;

std::string errno_text(int e) {
    return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
}

std::string limit_text(int e) {
    return "inotify watch limit reached (fs.inotify.max_user_watches): " + errno_text(e);
}

// File systems whose changes can come from elsewhere than this kernel.
bool remote_fs_type(std::string_view type) {
    static constexpr std::string_view kRemote[] = {
        "nfs",  "nfs4",  "cifs",   "smb3", "smbfs", "9p",        "ceph",  "afs",
        "coda", "ncpfs", "lustre", "gfs2", "ocfs2", "glusterfs", "davfs", "fuse"};
    for (auto r : kRemote)
        if (type == r) return true;
    return type.starts_with("fuse.");
}

// A mountinfo field: "\040" and the like stand for the byte they name.
std::string unescape_mount_field(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
            s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out +=
                static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool within(const std::string& path, const std::string& root) {
    if (path == root) return true;
    if (root == "/") return path.starts_with('/');
    return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

std::string join(const std::string& folder, std::string_view name) {
    if (name.empty()) return folder;
    return folder == "/" ? "/" + std::string(name) : folder + "/" + std::string(name);
}

}  // namespace

struct DirWatcher {
    int fd = -1;
    int wake = -1;
    DirWatchCallback callback;
    std::thread thread;
    std::atomic<bool> stopping{false};

    std::mutex mu;  // guards the maps; never held while the callback runs
    std::unordered_map<int, std::string> path_of;
    std::map<std::string, int> wd_of;
    std::set<std::string> roots;

    ~DirWatcher() {
        stopping = true;
        uint64_t one = 1;
        if (wake >= 0) (void)!::write(wake, &one, sizeof one);
        if (thread.joinable()) thread.join();
        if (fd >= 0) ::close(fd);
        if (wake >= 0) ::close(wake);
    }

    // One watch; the caller holds mu. Answers errno, 0 on success.
    int add_one(const std::string& path, bool folder) {
        int wd = ::inotify_add_watch(fd, path.c_str(), kMask | (folder ? IN_ONLYDIR : 0));
        if (wd < 0) return errno;
        if (auto old = path_of.find(wd); old != path_of.end() && old->second != path)
            wd_of.erase(old->second);
        path_of[wd] = path;
        wd_of[path] = wd;
        return 0;
    }

    void remove_below(const std::string& root) {
        for (auto it = wd_of.lower_bound(root); it != wd_of.end() && it->first.starts_with(root);) {
            if (!within(it->first, root)) {
                ++it;
                continue;
            }
            ::inotify_rm_watch(fd, it->second);
            path_of.erase(it->second);
            it = wd_of.erase(it);
        }
    }

    // Watches the folders of a tree; the caller holds mu. Answers the errno
    // of the watch limit, or 0 (folders that vanish or can't be read are
    // passed over).
    int add_tree(const std::string& root) {
        int limit = 0;
        WalkOptions opt;
        opt.symlinks = Symlinks::skip;
        (void)walk_tree(root, opt, [&](const WalkEntry& e) {
            if (e.type != EntryType::directory) return Visit::next;
            int err = add_one(std::string(e.path), true);
            if (err == ENOSPC) {
                limit = err;
                return Visit::stop;
            }
            return Visit::next;
        });
        return limit;
    }

    void run() {
        alignas(inotify_event) char buf[64 * 1024];
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (stopping) return;
            if (!(fds[0].revents & POLLIN)) continue;
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) continue;
            std::vector<DirChange> out;
            {
                std::lock_guard lock(mu);
                for (char* p = buf; p < buf + n;) {
                    auto* ev = reinterpret_cast<inotify_event*>(p);
                    p += sizeof(inotify_event) + ev->len;
                    take(*ev, out);
                }
            }
            for (const auto& c : out) callback(c);
        }
    }

    void take(const inotify_event& ev, std::vector<DirChange>& out) {
        if (ev.mask & IN_Q_OVERFLOW) {
            DirChange c;
            c.type = DirChange::Type::overflow;
            c.paths.assign(roots.begin(), roots.end());
            out.push_back(std::move(c));
            return;
        }
        auto it = path_of.find(ev.wd);
        if (it == path_of.end()) return;
        const std::string folder = it->second;
        if (ev.mask & IN_IGNORED) {
            wd_of.erase(folder);
            path_of.erase(it);
            return;
        }
        std::string path = join(folder, ev.len ? std::string_view(ev.name) : std::string_view());
        DirChange c;
        if (ev.mask & IN_CREATE)
            c.kind = ChangeKind::create;
        else if (ev.mask & (IN_DELETE | IN_DELETE_SELF))
            c.kind = ChangeKind::remove;
        else if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO))
            c.kind = ChangeKind::modify;
        else
            c.kind = ChangeKind::other;
        c.paths.push_back(path);
        out.push_back(std::move(c));
        if ((ev.mask & IN_ISDIR) && (ev.mask & (IN_CREATE | IN_MOVED_TO))) {
            int err = add_one(path, true);
            if (err == 0) err = add_tree(path);
            if (err == ENOSPC) {
                DirChange e;
                e.type = DirChange::Type::error;
                e.paths.push_back(path);
                e.error = limit_text(err);
                out.push_back(std::move(e));
            }
        }
        if ((ev.mask & IN_ISDIR) && (ev.mask & IN_MOVED_FROM)) remove_below(path);
        // A watched tree moved away: its watches would report the old names.
        if ((ev.mask & IN_MOVE_SELF) && roots.contains(folder)) remove_below(folder);
    }
};

Result<std::shared_ptr<DirWatcher>> create_dir_watcher(DirWatchCallback callback) {
    auto w = std::make_shared<DirWatcher>();
    w->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w->fd < 0) return fail(errno_text(errno));
    w->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (w->wake < 0) return fail(errno_text(errno));
    w->callback = std::move(callback);
    DirWatcher* raw = w.get();
    w->thread = std::thread([raw] {
        install_thread_signal_stack();
        raw->run();
    });
    return w;
}

Status watch_tree(DirWatcher& w, const std::string& path) {
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st)) return fail(errno_text(ENOENT));
    std::lock_guard lock(w.mu);
    const bool folder = std::filesystem::is_directory(st);
    if (int err = w.add_one(path, folder); err != 0)
        return fail(err == ENOSPC ? limit_text(err) : errno_text(err));
    if (folder) {
        if (int err = w.add_tree(path); err != 0) {
            // A tree watched in part would miss changes silently: keep none
            // of it, so the caller knows to poll.
            w.remove_below(path);
            return fail(limit_text(err));
        }
    }
    w.roots.insert(path);
    return {};
}

Status unwatch_tree(DirWatcher& w, const std::string& path) {
    std::lock_guard lock(w.mu);
    if (!w.roots.erase(path)) return fail(errno_text(ENOENT));
    w.remove_below(path);
    return {};
}

bool watching_tree(DirWatcher& w, const std::string& path) {
    std::lock_guard lock(w.mu);
    return w.roots.contains(path) && w.wd_of.contains(path);
}

bool watch_sees_all_changes(std::string_view mountinfo, const std::string& path) {
    // The mount that holds the path (the longest mount point above it) and
    // every mount below it must be local.
    size_t holder_len = 0;
    bool holder_remote = true;  // no mount found: nothing is known
    while (!mountinfo.empty()) {
        size_t eol = mountinfo.find('\n');
        std::string_view line = mountinfo.substr(0, eol);
        mountinfo = eol == std::string_view::npos ? std::string_view() : mountinfo.substr(eol + 1);
        // "id parent major:minor root mount-point options ... - type source ..."
        std::string_view rest = line;
        std::string_view fields[5];
        bool ok = true;
        for (auto& f : fields) {
            size_t sp = rest.find(' ');
            if (sp == std::string_view::npos) {
                ok = false;
                break;
            }
            f = rest.substr(0, sp);
            rest = rest.substr(sp + 1);
        }
        size_t dash = rest.find(" - ");
        if (!ok || dash == std::string_view::npos) continue;
        std::string_view type = rest.substr(dash + 3);
        type = type.substr(0, type.find(' '));
        const std::string point = unescape_mount_field(fields[4]);
        const bool remote = remote_fs_type(type);
        if (within(path, point)) {
            if (point.size() >= holder_len) {
                holder_len = point.size();
                holder_remote = remote;
            }
        } else if (remote && within(point, path)) {
            return false;
        }
    }
    return !holder_remote;
}

bool watch_sees_all_changes(const std::string& path) {
    std::FILE* f = std::fopen("/proc/self/mountinfo", "re");
    if (!f) return false;
    std::string text;
    char buf[16384];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    std::error_code ec;
    auto real = std::filesystem::canonical(path, ec);
    return watch_sees_all_changes(text, ec ? path : real.string());
}

}  // namespace cv::platform
