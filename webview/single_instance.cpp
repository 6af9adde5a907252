#include "webview/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "core/json.h"
#include "core/log.h"
#include "platform/fd_path.h"
#include "platform/process.h"

namespace cv::webview {

namespace {

namespace fs = std::filesystem;

// The socket's address. A path too long for sun_path is reached through the
// open folder instead.
sockaddr_un socket_address(int dir_fd, const fs::path& dir, const std::string& file,
                           socklen_t& len) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (dir / file).string();
    if (path.size() >= sizeof(addr.sun_path)) path = platform::path_in_open_folder(dir_fd, file);
    const size_t n = std::min(path.size(), sizeof(addr.sun_path) - 1);
    std::memcpy(addr.sun_path, path.data(), n);
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + 1);
    return addr;
}

// A folder of this user's that nobody else may enter, not a link.
bool owner_only_dir(const fs::path& dir) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string read_all(int fd, size_t limit) {
    std::string out;
    char buf[4096];
    while (out.size() < limit) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::string current_dir() {
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    return ec ? std::string() : p.string();
}

// Hands the start over to the running instance; true when it took it.
bool hand_over(int fd, const std::vector<std::string>& args) {
    Json msg = {{"args", args}, {"cwd", current_dir()}};
    if (!send_all(fd, json::dump(msg))) return false;
    ::shutdown(fd, SHUT_WR);
    return read_all(fd, 16) == "ok";
}

void serve(int listener, std::function<void(SecondStart)> on_second) {
    install_thread_signal_stack();
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        bool same_user =
            ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
        if (same_user) {
            timeval tv{5, 0};  // a peer that never finishes its message is dropped
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            auto text = read_all(fd, 1 << 20);
            auto msg = json::parse(text);
            if (msg && msg->is_object()) {
                SecondStart start;
                if (auto a = msg->find("args"); a != msg->end() && a->is_array())
                    for (const auto& v : *a)
                        if (v.is_string()) start.args.push_back(v.get<std::string>());
                if (auto c = msg->find("cwd"); c != msg->end() && c->is_string())
                    start.cwd = c->get<std::string>();
                send_all(fd, "ok");
                ::close(fd);
                on_second(std::move(start));
                continue;
            }
        }
        ::close(fd);
    }
}

// The running instance takes the lock, then listens and writes the socket's
// path into the lock file: a start that comes in between waits for it, up
// to this long.
constexpr auto kListenWait = std::chrono::seconds(10);

// The guard's file inside the app data folder.
constexpr const char* kLockFile = "instance.lock";

// What the lock file names now: the running instance's socket (empty while
// it starts, or when it could not listen).
fs::path socket_named_by(int lock) {
    std::string text;
    char buf[4096];
    for (off_t at = 0; text.size() < 65536;) {
        ssize_t n = ::pread(lock, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return fs::path(text);
}

// One try to reach the socket at `sock`; 0 when connected, else errno.
int connect_to(int client, const fs::path& sock) {
    const int dir_fd = ::open(sock.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return errno;
    socklen_t len = 0;
    const auto addr = socket_address(dir_fd, sock.parent_path(), sock.filename().string(), len);
    const int r = ::connect(client, reinterpret_cast<const sockaddr*>(&addr), len);
    const int e = errno;
    ::close(dir_fd);
    return r == 0 ? 0 : e;
}

// A later start: hands over to the instance that holds the lock, through the
// socket the lock file names.
Result<InstanceRole> hand_over_to_holder(int lock, const std::vector<std::string>& args) {
    const auto give_up = std::chrono::steady_clock::now() + kListenWait;
    std::string why = "он ещё не открыл сокет передачи";
    for (;;) {
        const fs::path sock = socket_named_by(lock);
        if (!sock.empty() && sock.is_absolute()) {
            int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (client < 0) return fail(platform::os_error_text(errno));
            const int e = connect_to(client, sock);
            if (e == 0) {
                ucred cred{};
                socklen_t cred_len = sizeof cred;
                const bool ours =
                    ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) == 0 &&
                    cred.uid == ::getuid();
                const bool taken = ours && hand_over(client, args);
                ::close(client);
                if (taken) return InstanceRole::handed_over;
                return fail("уже запущенная копия программы не ответила");
            }
            ::close(client);
            why = platform::os_error_text(e);
            if (e != ENOENT && e != ECONNREFUSED) break;
        }
        if (std::chrono::steady_clock::now() >= give_up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fail(
        "с этой папкой настроек уже работает другая копия программы, но до неё не "
        "достучаться (" +
        why + ")");
}

}  // namespace

fs::path instance_dir(const fs::path& fallback) {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (run && *run == '/' && owner_only_dir(run)) return fs::path(run);
    return fallback;
}

std::string single_instance_name(std::string_view identifier, std::string_view data_folder) {
    return std::string(identifier) + "." + std::to_string(::getuid()) + "." +
           std::to_string(std::hash<std::string_view>{}(data_folder));
}

Result<InstanceRole> claim_single_instance(const fs::path& data, const fs::path& socket_dir,
                                           std::string_view name,
                                           const std::vector<std::string>& args,
                                           std::function<void(SecondStart)> on_second) {
    for (const auto& dir : {data, socket_dir})
        if (!owner_only_dir(dir))
            return fail("папка " + dir.string() +
                        " для признака единственного экземпляра не "
                        "принадлежит только этому пользователю");
    const int data_fd = ::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (data_fd < 0) return fail(platform::os_error_text(errno));
    const int lock =
        ::openat(data_fd, kLockFile, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    const int open_error = errno;
    ::close(data_fd);
    if (lock < 0) return fail(platform::os_error_text(open_error));
    // Kept open for the life of the process: the lock is the guard.
    int r;
    while ((r = ::flock(lock, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        const int e = errno;
        if (e != EWOULDBLOCK) {
            ::close(lock);
            return fail(platform::os_error_text(e));
        }
        auto role = hand_over_to_holder(lock, args);
        ::close(lock);
        return role;
    }
    // Ours: what a run that was killed named goes, and its socket with it.
    if (::ftruncate(lock, 0) != 0)
        app_logf("single instance: файл признака не очищен: {}", platform::os_error_text(errno));
    const std::string sock_name = std::string(name) + ".sock";
    const int dir_fd = ::open(socket_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) ::unlinkat(dir_fd, sock_name.c_str(), 0);
    socklen_t len = 0;
    const auto addr = socket_address(dir_fd, socket_dir, sock_name, len);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool listening = dir_fd >= 0 && listener >= 0 &&
                           ::bind(listener, reinterpret_cast<const sockaddr*>(&addr), len) == 0 &&
                           ::listen(listener, 16) == 0;
    const int e = errno;
    if (dir_fd >= 0) ::close(dir_fd);
    if (!listening) {
        // Still the one instance; later starts cannot hand over and say so.
        app_logf("single instance: сокет передачи не открыт: {}", platform::os_error_text(e));
        if (listener >= 0) ::close(listener);
        return InstanceRole::first;
    }
    const std::string where = (socket_dir / sock_name).string();
    if (::pwrite(lock, where.data(), where.size(), 0) != static_cast<ssize_t>(where.size()))
        app_logf("single instance: путь сокета не записан: {}", platform::os_error_text(errno));
    std::thread(serve, listener, std::move(on_second)).detach();
    return InstanceRole::first;
}

}  // namespace cv::webview
