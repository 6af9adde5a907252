#include "webview/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "core/json.h"
#include "core/log.h"
#include "platform/process.h"

namespace cv::webview {

namespace {

sockaddr_un abstract_address(std::string_view name, socklen_t& len) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Leading NUL: the abstract namespace, nothing on disk to clean up.
    size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
    std::memcpy(addr.sun_path + 1, name.data(), n);
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    return addr;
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

}  // namespace

std::string single_instance_name(std::string_view identifier, std::string_view data_folder) {
    return std::string(identifier) + "." + std::to_string(::getuid()) + "." +
           std::to_string(std::hash<std::string_view>{}(data_folder));
}

Result<InstanceRole> claim_single_instance(std::string_view scope,
                                           const std::vector<std::string>& args,
                                           std::function<void(SecondStart)> on_second) {
    socklen_t len = 0;
    auto addr = abstract_address(scope, len);
    // Two rounds: a start that loses the bind race to a third one hands over
    // to the winner.
    for (int round = 0; round < 2; ++round) {
        int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0) return fail(platform::os_error_text(errno));
        if (::connect(client, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
            // The name can be guessed: a listener of another user must not
            // receive this user's arguments and folder. Start without the guard.
            ucred cred{};
            socklen_t cred_len = sizeof cred;
            if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0 ||
                cred.uid != ::getuid()) {
                ::close(client);
                app_logf(
                    "single instance: имя занято процессом другого пользователя (uid {}), "
                    "запуск без передачи",
                    cred.uid);
                return InstanceRole::first;
            }
            bool taken = hand_over(client, args);
            ::close(client);
            if (taken) return InstanceRole::handed_over;
            return fail("запущенный экземпляр не ответил");
        }
        ::close(client);

        int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0) return fail(platform::os_error_text(errno));
        if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
            ::listen(listener, 16) == 0) {
            std::thread(serve, listener, std::move(on_second)).detach();
            return InstanceRole::first;
        }
        int e = errno;
        ::close(listener);
        if (e != EADDRINUSE) return fail(platform::os_error_text(e));
    }
    return fail("не удалось занять признак единственного экземпляра");
}

}  // namespace cv::webview
