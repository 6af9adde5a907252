#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "platform/presence.h"
#include "platform/thread_stack.h"

namespace cv::platform {

namespace {

// A mountinfo field: "\040" and the like stand for the byte they name.
std::string unescape_field(std::string_view s) {
    std::string out;
    out.reserve(s.size());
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

std::optional<std::string> read_all(int fd) {
    std::string text;
    char buf[16384];
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

std::mutex g_seam_mutex;
std::function<std::vector<MountEntry>()> g_seam;

// The memory and its store.
std::mutex g_memory_mutex;
std::map<std::string, std::set<std::string>> g_memory;
PresenceStore g_store;

std::string memory_bytes_locked() {
    std::string out;
    for (const auto& [folder, points] : g_memory) {
        out.append(folder).push_back('\0');
        for (const auto& p : points) out.append(p).push_back('\0');
        out.push_back('\0');  // an empty field ends the folder's record
    }
    return out;
}

void load_locked(std::string_view bytes) {
    g_memory.clear();
    std::string folder;
    bool in_record = false;
    while (!bytes.empty()) {
        const size_t end = bytes.find('\0');
        if (end == std::string_view::npos) break;  // a record cut off: left out
        const std::string_view field = bytes.substr(0, end);
        bytes.remove_prefix(end + 1);
        if (!in_record) {
            if (field.empty()) continue;
            folder.assign(field);
            g_memory[folder];
            in_record = true;
        } else if (field.empty()) {
            in_record = false;
        } else {
            g_memory[folder].emplace(field);
        }
    }
}

void save_locked() {
    if (g_store.save) g_store.save(memory_bytes_locked());
}

// The watch: one thread while listeners are held.
struct Watch {
    std::mutex mu;
    std::map<uint64_t, MountListener> listeners;
    uint64_t next_id = 1;
    std::set<std::string> last;  // the mount points at the last look
    std::thread thread;
    int wake = -1;
};
Watch& watch() {
    static Watch* w = new Watch;  // outlives every listener, even at exit
    return *w;
}

void tell_listeners() {
    Watch& w = watch();
    std::set<std::string> now = mounted_points();
    MountChange change;
    std::vector<MountListener> call;
    {
        std::lock_guard lock(w.mu);
        for (const auto& p : now)
            if (!w.last.contains(p)) change.added.insert(p);
        for (const auto& p : w.last)
            if (!now.contains(p)) change.removed.insert(p);
        w.last = std::move(now);
        if (change.added.empty() && change.removed.empty()) return;
        for (const auto& [_, l] : w.listeners) call.push_back(l);
    }
    for (const auto& l : call) l(change);
}

// `fd` was opened before the table was last read, so no change between
// the two is missed.
void watch_thread(int wake, int fd) {
    install_thread_signal_stack();
    for (;;) {
        pollfd fds[2] = {{wake, POLLIN, 0}, {fd, POLLPRI, 0}};
        const int n = ::poll(fds, fd >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[0].revents & POLLIN)) break;
        if (fd >= 0 && (fds[1].revents & (POLLPRI | POLLERR))) {
            // The kernel marks the file changed until it is read again.
            (void)read_all(fd);
            tell_listeners();
        }
    }
    if (fd >= 0) ::close(fd);
    ::close(wake);
}

void stop_listening(uint64_t id) {
    Watch& w = watch();
    std::thread ending;
    int wake = -1;
    {
        std::lock_guard lock(w.mu);
        w.listeners.erase(id);
        if (!w.listeners.empty() || !w.thread.joinable()) return;
        ending = std::move(w.thread);
        wake = std::exchange(w.wake, -1);
    }
    const uint64_t one = 1;
    (void)::write(wake, &one, sizeof one);
    // A listener dropped on the watch's own thread lets it end by itself.
    if (ending.get_id() == std::this_thread::get_id())
        ending.detach();
    else
        ending.join();
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> out;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        // "id parent major:minor root mount-point options ..."
        std::string_view fields[5];
        bool ok = true;
        for (auto& f : fields) {
            const size_t sp = line.find(' ');
            if (sp == std::string_view::npos) {
                ok = false;
                break;
            }
            f = line.substr(0, sp);
            line.remove_prefix(sp + 1);
        }
        if (!ok) continue;
        const size_t colon = fields[2].find(':');
        if (colon == std::string_view::npos) continue;
        auto number = [](std::string_view s) {
            uint64_t n = 0;
            for (char c : s) {
                if (c < '0' || c > '9') return std::optional<uint64_t>();
                n = n * 10 + static_cast<uint64_t>(c - '0');
            }
            return std::optional(n);
        };
        const auto major = number(fields[2].substr(0, colon));
        const auto minor = number(fields[2].substr(colon + 1));
        if (!major || !minor) continue;
        out.push_back({unescape_field(fields[4]), ::makedev(*major, *minor)});
    }
    return out;
}

std::vector<MountEntry> read_mount_table() {
    {
        std::lock_guard lock(g_seam_mutex);
        if (g_seam) return g_seam();
    }
    const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    auto text = read_all(fd);
    ::close(fd);
    return text ? parse_mountinfo(*text) : std::vector<MountEntry>{};
}

bool path_within(std::string_view path, std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == folder) return true;
    if (folder == "/") return path.starts_with('/');
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::set<std::string> mounted_points() {
    std::set<std::string> out;
    for (auto& m : read_mount_table()) out.insert(std::move(m.point));
    return out;
}

std::set<std::string> drive_points(const std::string& folder) {
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    // The drive it lies on is found by where it really is: a folder reached
    // through a link (~/Sounds -> /media/me/SFX) lies on the link's drive.
    std::string real = f;
    if (char* r = ::realpath(f.c_str(), nullptr)) {
        real = r;
        ::free(r);
    }
    std::set<std::string> out;
    std::string holder;
    for (auto& m : read_mount_table()) {
        if (path_within(real, m.point)) {
            if (m.point.size() >= holder.size()) holder = m.point;
        } else if (path_within(m.point, f)) {
            out.insert(std::move(m.point));
        }
    }
    if (!holder.empty() && holder != "/") out.insert(holder);
    return out;
}

std::optional<uint64_t> folder_device(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_dev);
}

std::set<std::string> remembered_points(const std::string& folder) {
    std::lock_guard lock(g_memory_mutex);
    auto it = g_memory.find(folder);
    return it == g_memory.end() ? std::set<std::string>{} : it->second;
}

void remember_points(const std::string& folder, std::set<std::string> points) {
    std::lock_guard lock(g_memory_mutex);
    auto it = g_memory.find(folder);
    if (it != g_memory.end() && it->second == points) return;
    g_memory[folder] = std::move(points);
    save_locked();
}

void forget_points(const std::string& folder) {
    std::lock_guard lock(g_memory_mutex);
    if (g_memory.erase(folder)) save_locked();
}

void remember_read(const std::string& folder) {
    std::set<std::string> points = drive_points(folder);
    for (auto& p : unplugged_points(folder)) points.insert(std::move(p));
    remember_points(folder, std::move(points));
}

std::set<std::string> unplugged_points(const std::string& folder) {
    std::set<std::string> known = remembered_points(folder);
    if (known.empty()) return {};
    const std::set<std::string> now = mounted_points();
    std::set<std::string> out;
    for (auto& p : known)
        if (!now.contains(p)) out.insert(p);
    return out;
}

bool drive_away(const std::string& folder) {
    // A folder's points are the mount points below it and the one it lies
    // on, which need not be spelt as a part of it (a folder reached through
    // a link): any point not below it holds it.
    for (const auto& p : unplugged_points(folder))
        if (path_within(folder, p) || !path_within(p, folder)) return true;
    return false;
}

bool on_away_drive(const std::string& path) {
    std::set<std::string> holding;
    {
        std::lock_guard lock(g_memory_mutex);
        for (const auto& [_, points] : g_memory)
            for (const auto& p : points)
                if (path_within(path, p)) holding.insert(p);
    }
    if (holding.empty()) return false;
    const std::set<std::string> now = mounted_points();
    for (const auto& p : holding)
        if (!now.contains(p)) return true;
    return false;
}

std::string_view presence_name(Presence p) {
    switch (p) {
        case Presence::present:
            return "present";
        case Presence::empty:
            return "empty";
        case Presence::unplugged:
            return "unplugged";
        case Presence::unreadable:
            return "unreadable";
        case Presence::missing:
            return "missing";
    }
    return "missing";
}

Presence folder_presence(const std::string& folder) {
    // A drive it had that is away: whatever stands there now (an empty
    // mount point, nothing at all) is not its contents.
    if (drive_away(folder)) return Presence::unplugged;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return errno == ENOENT || errno == ENOTDIR ? Presence::missing : Presence::unreadable;
    bool any = false;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        any = true;
        break;
    }
    const bool failed = !any && errno != 0;
    ::closedir(d);
    if (failed) return Presence::unreadable;
    return any ? Presence::present : Presence::empty;
}

void use_presence_store(PresenceStore store) {
    std::lock_guard lock(g_memory_mutex);
    g_store = std::move(store);
    g_memory.clear();
    if (g_store.load)
        if (auto bytes = g_store.load()) load_locked(*bytes);
}

std::string presence_memory_bytes() {
    std::lock_guard lock(g_memory_mutex);
    return memory_bytes_locked();
}

void load_presence_memory(std::string_view bytes) {
    std::lock_guard lock(g_memory_mutex);
    load_locked(bytes);
}

std::shared_ptr<void> listen_for_mounts(MountListener listener) {
    Watch& w = watch();
    uint64_t id;
    {
        std::lock_guard lock(w.mu);
        id = w.next_id++;
        w.listeners.emplace(id, std::move(listener));
        if (!w.thread.joinable()) {
            w.wake = ::eventfd(0, EFD_CLOEXEC);
            const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
            w.last.clear();
            for (auto& m : read_mount_table()) w.last.insert(std::move(m.point));
            w.thread = std::thread(watch_thread, w.wake, fd);
        }
    }
    return std::shared_ptr<void>(nullptr, [id](void*) { stop_listening(id); });
}

void set_mount_table_for_tests(std::function<std::vector<MountEntry>()> table) {
    std::lock_guard lock(g_seam_mutex);
    g_seam = std::move(table);
}

void mount_table_changed_for_tests() {
    tell_listeners();
}

}  // namespace cv::platform
