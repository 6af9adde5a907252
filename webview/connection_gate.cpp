#include "webview/connection_gate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/log.h"

namespace cv::webview {

namespace {

using Clock = std::chrono::steady_clock;

// httplib's own per-read and per-write limits (it sets them on every
// accepted socket): a worker never waits longer than this on one call.
constexpr int kIoTimeoutMs = 5000;
// Workers idle this long end; the pool grows again on demand.
constexpr auto kWorkerIdle = std::chrono::seconds(60);

struct Conn {
    int fd = -1;
    std::string peer;         // the address without the port
    std::string buf;          // read and not yet consumed
    size_t used = 0;          // consumed part of buf
    Clock::time_point since;  // start of the current wait
    bool started = false;     // a byte of the coming request has arrived
    bool trusted = false;     // a request on it carried the secret
    bool close_after = false;
    bool first = true;  // no request served yet

    ~Conn() {
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
    }
    std::string_view pending() const { return std::string_view(buf).substr(used); }
    bool head_complete() const { return pending().find("\r\n\r\n") != std::string_view::npos; }
};

thread_local Conn* current = nullptr;

std::string peer_address(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
    else if (addr.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, text,
                    sizeof text);
    return text;
}

void socket_name(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                 : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    if (r != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    }
    ip = text;
}

bool wait_for(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

// The request's bytes: first what the gate read, then the socket, read in
// blocks (httplib reads a head one byte at a time).
class ConnStream final : public httplib::Stream {
  public:
    explicit ConnStream(Conn& c) : c_(c) {}

    bool is_readable() const override {
        return c_.used < c_.buf.size() || wait_for(c_.fd, POLLIN, kIoTimeoutMs);
    }
    bool is_writable() const override { return wait_for(c_.fd, POLLOUT, kIoTimeoutMs); }

    ssize_t read(char* ptr, size_t size) override {
        if (c_.used == c_.buf.size()) {
            c_.buf.clear();
            c_.used = 0;
            if (size >= kBlock) return receive(ptr, size);
            c_.buf.resize(kBlock);
            ssize_t n = receive(c_.buf.data(), kBlock);
            c_.buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
            if (n <= 0) return n;
        }
        size_t n = std::min(size, c_.buf.size() - c_.used);
        std::memcpy(ptr, c_.buf.data() + c_.used, n);
        c_.used += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        for (;;) {
            ssize_t n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        socket_name(c_.fd, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        socket_name(c_.fd, false, ip, port);
    }
    socket_t socket() const override { return c_.fd; }

  private:
    static constexpr size_t kBlock = 4096;
    ssize_t receive(char* ptr, size_t size) {
        for (;;) {
            ssize_t n = ::recv(c_.fd, ptr, size, 0);
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }
    Conn& c_;
};

// Runs each queued accept at once on the accept thread: the override of
// process_and_close_socket only hands the socket to the gate.
struct InlineQueue final : httplib::TaskQueue {
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

class GatedServer final : public httplib::Server {
  public:
    explicit GatedServer(const ConnectionLimits& limits) : limits_(limits) {
        new_task_queue = [] { return new InlineQueue; };
        set_keep_alive_timeout(std::max<time_t>(
            1, std::chrono::duration_cast<std::chrono::seconds>(limits.idle_timeout).count()));
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = wake_;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
        gate_ = std::thread([this] {
            install_thread_signal_stack();
            gate_loop();
        });
    }

    ~GatedServer() override {
        stopping_ = true;
        wake_gate();
        if (gate_.joinable()) gate_.join();
        {
            std::unique_lock lock(work_mu_);
            work_cv_.notify_all();
            done_cv_.wait(lock, [this] { return workers_ == 0; });
            first_.clear();
            later_.clear();
        }
        ::close(epoll_);
        ::close(wake_);
    }

  private:
    // On the accept thread (InlineQueue): into the gate, never blocking.
    bool process_and_close_socket(socket_t sock) override {
        auto c = std::make_unique<Conn>();
        c->fd = sock;
        // Small answers must not wait for the peer's delayed ACK (httplib
        // sets this only on sockets it serves itself).
        int one = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        c->peer = peer_address(sock);
        c->since = Clock::now();
        to_gate(std::move(c));
        return true;
    }

    void to_gate(std::unique_ptr<Conn> c) {
        {
            std::lock_guard lock(inbox_mu_);
            if (stopping_) return;  // closed by its destructor
            inbox_.push_back(std::move(c));
        }
        wake_gate();
    }
    void wake_gate() {
        uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

    // --- the gate thread ---

    void gate_loop() {
        std::vector<epoll_event> events(64);
        while (!stopping_) {
            int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                                 next_timeout_ms());
            for (int i = 0; i < n; ++i) {
                int fd = events[static_cast<size_t>(i)].data.fd;
                if (fd == wake_) {
                    uint64_t count;
                    (void)!::read(wake_, &count, sizeof count);
                    take_inbox();
                } else {
                    readable(fd);
                }
            }
            expire();
        }
        waiting_.clear();
        std::lock_guard lock(inbox_mu_);
        inbox_.clear();
    }

    void take_inbox() {
        std::deque<std::unique_ptr<Conn>> got;
        {
            std::lock_guard lock(inbox_mu_);
            got.swap(inbox_);
        }
        for (auto& c : got) {
            if (c->head_complete()) {  // a request sent right behind the last one
                c->since = Clock::now();
                to_worker(std::move(c));
                continue;
            }
            const int fd = c->fd;
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP;
            ev.data.fd = fd;
            if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) continue;  // closed
            const bool unknown = !c->trusted;
            std::string peer = c->peer;
            waiting_.emplace(fd, std::move(c));
            if (unknown) limit_unknown(peer);
        }
    }

    // Over a cap, the oldest waiting connection without the secret goes:
    // a real page sends its head at once, a peer holding slots does not.
    void limit_unknown(const std::string& peer) {
        for (;;) {
            size_t all = 0, same = 0;
            int oldest_all = -1, oldest_same = -1;
            Clock::time_point t_all = Clock::time_point::max(), t_same = t_all;
            for (const auto& [fd, c] : waiting_) {
                if (c->trusted) continue;
                ++all;
                if (c->since < t_all) t_all = c->since, oldest_all = fd;
                if (c->peer == peer) {
                    ++same;
                    if (c->since < t_same) t_same = c->since, oldest_same = fd;
                }
            }
            if (same > limits_.max_unknown_per_peer)
                drop(oldest_same);
            else if (all > limits_.max_unknown)
                drop(oldest_all);
            else
                return;
        }
    }

    void drop(int fd) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        waiting_.erase(fd);
    }

    void readable(int fd) {
        auto it = waiting_.find(fd);
        if (it == waiting_.end()) return;
        Conn& c = *it->second;
        if (c.used == c.buf.size()) {
            c.buf.clear();
            c.used = 0;
        }
        char block[4096];
        for (;;) {
            ssize_t n = ::recv(fd, block, sizeof block, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) return drop(fd);  // closed by the peer, or failed
            if (!c.started) {
                c.started = true;
                if (!c.first) c.since = Clock::now();  // the head's clock starts
            }
            const size_t from = c.buf.size() - c.used >= 3 ? c.buf.size() - 3 : c.used;
            c.buf.append(block, static_cast<size_t>(n));
            if (std::string_view(c.buf).substr(from).find("\r\n\r\n") != std::string_view::npos) {
                std::unique_ptr<Conn> ready = std::move(it->second);
                ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
                waiting_.erase(it);
                return to_worker(std::move(ready));
            }
            if (c.buf.size() - c.used > limits_.max_head_bytes) return drop(fd);
        }
    }

    Clock::duration limit_of(const Conn& c) const {
        return c.started || c.first ? Clock::duration(limits_.head_timeout)
                                    : Clock::duration(limits_.idle_timeout);
    }

    int next_timeout_ms() const {
        if (waiting_.empty()) return 1000;
        auto next = Clock::time_point::max();
        for (const auto& [fd, c] : waiting_) next = std::min(next, c->since + limit_of(*c));
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(ms + 1, 0, 1000));
    }

    void expire() {
        const auto now = Clock::now();
        std::vector<int> late;
        for (const auto& [fd, c] : waiting_)
            if (now - c->since >= limit_of(*c)) late.push_back(fd);
        for (int fd : late) drop(fd);
    }

    // --- the workers ---

    void to_worker(std::unique_ptr<Conn> c) {
        std::lock_guard lock(work_mu_);
        if (stopping_) return;
        (c->trusted ? first_ : later_).push_back(std::move(c));
        if (idle_ == 0 && workers_ < limits_.max_workers) {
            ++workers_;
            std::thread([this] { worker(); }).detach();
        } else {
            work_cv_.notify_one();
        }
    }

    void worker() {
        install_thread_signal_stack();
        std::unique_lock lock(work_mu_);
        for (;;) {
            if (!stopping_ && first_.empty() && later_.empty()) {
                ++idle_;
                bool woke = work_cv_.wait_for(lock, kWorkerIdle, [this] {
                    return stopping_ || !first_.empty() || !later_.empty();
                });
                --idle_;
                if (!woke) break;
            }
            if (stopping_) break;
            auto& queue = first_.empty() ? later_ : first_;
            std::unique_ptr<Conn> c = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            serve(std::move(c));
            lock.lock();
        }
        if (--workers_ == 0) done_cv_.notify_all();
    }

    void serve(std::unique_ptr<Conn> c) {
        ConnStream stream(*c);
        bool closed = false;
        current = c.get();
        bool ok = process_request(stream, false, closed, {});
        current = nullptr;
        if (!ok || closed || c->close_after || stopping_) return;
        c->first = false;
        c->started = false;
        c->since = Clock::now();
        to_gate(std::move(c));
    }

    const ConnectionLimits limits_;
    std::atomic<bool> stopping_{false};
    int epoll_ = -1, wake_ = -1;
    std::thread gate_;

    std::mutex inbox_mu_;
    std::deque<std::unique_ptr<Conn>> inbox_;
    std::unordered_map<int, std::unique_ptr<Conn>> waiting_;  // gate thread only

    std::mutex work_mu_;
    std::condition_variable work_cv_, done_cv_;
    std::deque<std::unique_ptr<Conn>> first_, later_;
    size_t workers_ = 0, idle_ = 0;
};

}  // namespace

std::unique_ptr<httplib::Server> make_gated_server(const ConnectionLimits& limits) {
    return std::make_unique<GatedServer>(limits);
}

void trust_this_connection() {
    if (current) current->trusted = true;
}

void close_this_connection() {
    if (current) current->close_after = true;
}

}  // namespace cv::webview
