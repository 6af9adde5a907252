#include "service/browser_login.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <set>

#include "core/events.h"
#include "core/locked.h"
#include "core/text.h"
#include "platform/launcher.h"
#include "platform/process.h"
#include "service/account.h"
#include "service/clock.h"
#include "service/identity.h"

namespace cv::service {

namespace {

// Every start and every cancel adds 1; a waiting attempt ends with "cancel"
// once it moved past the value its own start gave.
std::atomic<uint64_t>& generation() {
    static std::atomic<uint64_t> counter{0};
    return counter;
}

// Each waiting attempt registers the write end of a pipe here; a cancel
// writes to all of them so the waits end at once instead of at the next poll.
Locked<std::set<int>>& wakers() {
    static Locked<std::set<int>> w;
    return w;
}
void wake_all() {
    wakers().with([](const std::set<int>& fds) {
        for (int fd : fds) {
            char b = 1;
            [[maybe_unused]] ssize_t n = write(fd, &b, 1);
        }
    });
}

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

struct WakePipe {
    int rd = -1, wr = -1;
    WakePipe() {
        int p[2];
        if (pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
            rd = p[0];
            wr = p[1];
            wakers().with([&](std::set<int>& fds) { fds.insert(wr); });
        }
    }
    ~WakePipe() {
        if (wr >= 0) {
            wakers().with([&](std::set<int>& fds) { fds.erase(wr); });
            close(wr);
        }
        if (rd >= 0) close(rd);
    }
    void drain() const {
        char buf[64];
        while (rd >= 0 && read(rd, buf, sizeof buf) > 0) {
        }
    }
};

std::string errno_text() {
    return platform::os_error_text(errno);
}

void answer(int fd, std::string_view status) {
    std::string text =
        "HTTP/1.1 " + std::string(status) +
        "\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    [[maybe_unused]] ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

bool valid_code(std::string_view code) {
    if (code.empty() || code.size() > 128) return false;
    for (char c : code)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

struct Attempt {
    std::string state;
    std::string verifier;
};

// Serves one connection; a result ends the attempt, none keeps waiting.
std::optional<Result<std::string>> serve(int fd, const Attempt& attempt) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    ssize_t got = recv(fd, buf, sizeof buf, 0);
    std::string text = got > 0 ? utf8_lossy(std::string_view(buf, got)) : "";

    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto words = split(line, ' ');
    std::string target = words.size() >= 2 ? words[1] : "";
    if (target.rfind("/cb?", 0) != 0) {
        answer(fd, "404 Not Found");
        return std::nullopt;
    }
    std::string code, state;
    for (const auto& pair : split(std::string_view(target).substr(4), '&')) {
        auto eq = pair.find('=');
        if (eq == std::string::npos) continue;
        std::string name = pair.substr(0, eq);
        if (name == "code")
            code = pair.substr(eq + 1);
        else if (name == "state")
            state = pair.substr(eq + 1);
    }
    if (!valid_code(code) || state != attempt.state) {
        answer(fd, "400 Bad Request");
        return std::nullopt;
    }

    std::string hwid = hardware_id();
    HttpClient client = account_http_client(std::chrono::seconds(10));
    Result<std::string> result = exchange_browser_code(service_base(), "api_login.php", code,
                                                       attempt.verifier, hwid, client);
    if (result) result = parse_browser_login_reply(hwid, *result);
    std::string location = service_base() + "/studio_connect.php?done=" + (result ? "ok" : "fail");
    answer(fd, "302 Found\r\nLocation: " + location);
    return result;
}

}  // namespace

void browser_login_cancel() {
    generation().fetch_add(1);
    wake_all();
}

Result<std::string> exchange_browser_code(std::string_view base, std::string_view path,
                                          std::string_view code, std::string_view verifier,
                                          std::string_view hwid, const HttpClient& client) {
    std::string url = std::string(base) + "/" + std::string(path);
    std::string body = form_encode({{"bcode", std::string(code)},
                                    {"verifier", std::string(verifier)},
                                    {"hwid", std::string(hwid)},
                                    {"pc_info", pc_info()}});
    auto res = http_post(client, url, kFormType, body);
    if (!res) return fail(res.error());
    return std::move(res->body);
}

Result<std::string> parse_browser_login_reply(std::string_view hwid, std::string_view reply) {
    std::string email;
    for (const auto& part : split(reply, '|')) {
        if (part.rfind("email=", 0) == 0) {
            email = utf8_lossy(trim_space(std::string_view(part).substr(6)));
            break;
        }
    }
    if (reply.size() >= 2 && reply.substr(0, 2) == "OK" && email.find('@') == std::string::npos)
        return fail(kNoEmailFromSite);
    return parse_login_reply(email, hwid, reply);
}

Result<std::string> browser_login() {
    const uint64_t my_generation = generation().fetch_add(1) + 1;
    WakePipe wake;
    // A newer attempt ends this one; tell any older waiter at once.
    wake_all();
    wake.drain();

    Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.fd < 0) return fail(errno_text());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener.fd, 16) != 0)
        return fail(errno_text());
    int flags = fcntl(listener.fd, F_GETFL);
    if (flags < 0 || fcntl(listener.fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(errno_text());
    socklen_t len = sizeof addr;
    if (getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return fail(errno_text());
    const uint16_t port = ntohs(addr.sin_port);

    Attempt attempt{random_hex_id(16), random_hex_id(32)};
    const std::string challenge = sha256_hex(attempt.verifier);
    std::string url = service_base() + "/studio_connect.php?port=" + std::to_string(port) +
                      "&state=" + attempt.state + "&ch=" + challenge;
    // The page shows the address too: with no browser to open (headless, or
    // none installed) the user opens it by hand, so a failed open is no end.
    emit_event("browser-login-address", Json{{"url", url}});
    (void)platform::shell_open(url);

    const MonoTime deadline = mono_now() + std::chrono::seconds(600);
    while (true) {
        if (generation().load() != my_generation) return fail("cancel");
        if (mono_now() >= deadline) return fail("timeout");
        int conn = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
                errno == ECONNABORTED) {
                pollfd fds[2] = {{listener.fd, POLLIN, 0}, {wake.rd, POLLIN, 0}};
                poll(fds, wake.rd >= 0 ? 2 : 1, 150);
                wake.drain();
                continue;
            }
            return fail(errno_text());
        }
        Fd connection(conn);
        if (auto result = serve(connection.fd, attempt)) return std::move(*result);
    }
}

}  // namespace cv::service
