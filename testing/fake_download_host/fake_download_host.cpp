#include "testing/fake_download_host/fake_download_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace cv::testing {

class FakeDownloadHost {
  public:
    FakeDownloadHost() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 64);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~FakeDownloadHost() {
        stopping_ = true;
        release_stalls();
        ::shutdown(fd_, SHUT_RDWR);
        acceptor_.join();
        ::close(fd_);
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return active_ == 0; });
    }

    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    // Shared, so a request never copies a large body; the fault counters
    // change under the mutex only.
    std::map<std::string, std::shared_ptr<FakeFile>> files_;
    std::vector<LoggedRequest> log_;
    bool released_ = false;
    std::condition_variable stall_cv_;
    std::atomic<bool> keep_alive_{false};
    std::atomic<size_t> accepted_{0};

    void release_stalls() {
        std::lock_guard lock(mutex_);
        released_ = true;
        stall_cv_.notify_all();
    }

  private:
    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    int active_ = 0;
    std::condition_variable idle_;

    void accept_loop() {
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++accepted_;
            {
                std::lock_guard lock(mutex_);
                ++active_;
            }
            std::thread([this, client] {
                std::string pending;
                while (serve(client, pending) && keep_alive_ && !stopping_) {
                }
                ::close(client);
                std::lock_guard lock(mutex_);
                --active_;
                idle_.notify_all();
            }).detach();
        }
    }

    static bool send_all(int fd, const char* data, size_t len) {
        while (len > 0) {
            ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            len -= static_cast<size_t>(n);
        }
        return true;
    }

    // One request and its answer; true when the connection may carry the
    // next one. `pending` holds bytes read past this request's head.
    bool serve(int client, std::string& pending) {
        std::string head = std::move(pending);
        pending.clear();
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            // Waits in short steps, so an idle kept connection never holds
            // up the host's shut-down.
            pollfd p{client, POLLIN, 0};
            int ready = ::poll(&p, 1, 100);
            if (stopping_) return false;
            if (ready <= 0) continue;
            ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) return false;
            head.append(buf, static_cast<size_t>(n));
            if (head.size() > 65536) return false;
        }
        pending = head.substr(head.find("\r\n\r\n") + 4);
        head.resize(head.size() - pending.size());
        const char* connection = keep_alive_ ? "" : "Connection: close\r\n";
        LoggedRequest req;
        size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
        req.method = head.substr(0, sp1);
        req.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
        for (size_t pos = head.find("\r\n"); pos != std::string::npos;) {
            size_t end = head.find("\r\n", pos + 2);
            if (end == std::string::npos) break;
            std::string line = head.substr(pos + 2, end - pos - 2);
            if (auto colon = line.find(':'); colon != std::string::npos) {
                size_t v = line.find_first_not_of(' ', colon + 1);
                req.headers.emplace_back(line.substr(0, colon),
                                         v == std::string::npos ? "" : line.substr(v));
            }
            if (line.size() > 6 && strncasecmp(line.c_str(), "range:", 6) == 0) {
                size_t v = line.find_first_not_of(' ', 6);
                req.range = line.substr(v);
            }
            pos = end;
        }
        std::string path = req.target.substr(0, req.target.find('?'));
        std::shared_ptr<const FakeFile> shared;
        bool found;
        int cut_left = 0, stall_left = 0, refuse = 0;
        {
            std::lock_guard lock(mutex_);
            log_.push_back(req);
            auto it = files_.find(path);
            found = it != files_.end();
            if (found) {
                // Faults count down per request, so a retry can succeed.
                FakeFile& f = *it->second;
                shared = it->second;
                cut_left = f.cut_times;
                stall_left = f.stall_times;
                if (f.first_status_times > 0) {
                    refuse = f.first_status;
                    --f.first_status_times;
                }
                if (f.cut_times > 0) --f.cut_times;
                if (f.stall_times > 0) --f.stall_times;
            }
        }
        static const FakeFile kNone;
        const FakeFile& file = shared ? *shared : kNone;
        if (found && !file.required_cookie.empty() && refuse == 0) {
            bool signed_in = false;
            for (const auto& [name, value] : req.headers) {
                if (strcasecmp(name.c_str(), "cookie") != 0) continue;
                for (size_t at = 0; at <= value.size();) {
                    size_t end = value.find(';', at);
                    if (end == std::string::npos) end = value.size();
                    std::string one = value.substr(at, end - at);
                    one.erase(0, one.find_first_not_of(' '));
                    signed_in = signed_in || one == file.required_cookie;
                    at = end + 1;
                }
            }
            if (!signed_in) refuse = 429;
        }
        if (found && !file.redirect_to.empty() && refuse == 0) {
            std::string reply = "HTTP/1.1 302 Found\r\nLocation: " + file.redirect_to +
                                "\r\nContent-Length: 0\r\n" + connection + "\r\n";
            return send_all(client, reply.data(), reply.size());
        }
        if (!found || file.status != 200 || refuse != 0) {
            int status = !found ? 404 : refuse != 0 ? refuse : file.status;
            std::string body = !found ? "not found" : refuse != 0 ? "" : file.bytes;
            std::string reply = "HTTP/1.1 " + std::to_string(status) +
                                " Status\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n" + connection + "\r\n" + body;
            return send_all(client, reply.data(), reply.size());
        }
        size_t start = 0;
        bool partial = false;
        if (!req.range.empty() && !file.ignore_ranges && req.range.rfind("bytes=", 0) == 0) {
            start = std::stoull(req.range.substr(6));
            partial = true;
        }
        if (start > file.bytes.size()) start = file.bytes.size();
        const std::string_view body = std::string_view(file.bytes).substr(start);
        std::string header = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
        if (!file.content_type.empty()) header += "Content-Type: " + file.content_type + "\r\n";
        if (!file.no_length && !file.endless)
            header += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        for (const auto& line : file.headers) header += line + "\r\n";
        if (partial)
            header += "Content-Range: bytes " + std::to_string(start + file.range_shift) + "-" +
                      std::to_string(file.bytes.empty() ? 0 : file.bytes.size() - 1) + "/" +
                      std::to_string(file.bytes.size()) + "\r\n";
        header += "Accept-Ranges: bytes\r\n";
        header += file.no_length || file.endless ? "Connection: close\r\n" : connection;
        header += "\r\n";
        if (!send_all(client, header.data(), header.size())) return false;
        if (req.method == "HEAD") return true;
        if (file.endless) {
            while (!stopping_.load() && !body.empty() &&
                   send_all(client, body.data(), body.size())) {
            }
            ::shutdown(client, SHUT_RDWR);
            return false;
        }
        size_t limit = body.size();
        if (cut_left > 0 && file.cut_after) limit = std::min(limit, *file.cut_after);
        size_t stall_at = stall_left > 0 && file.stall_after ? *file.stall_after : SIZE_MAX;
        size_t sent = 0;
        const size_t chunk = file.throttle_chunk ? file.throttle_chunk : 65536;
        while (sent < limit) {
            if (sent >= stall_at) {
                std::unique_lock lock(mutex_);
                stall_cv_.wait(lock, [this] { return released_ || stopping_.load(); });
                return false;
            }
            size_t n = std::min(std::min(chunk, limit - sent), stall_at - sent);
            if (!send_all(client, body.data() + sent, n)) return false;
            sent += n;
            if (file.throttle_pause_ms > 0 && sent < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(file.throttle_pause_ms));
        }
        if (sent < body.size() || file.no_length) {
            ::shutdown(client, SHUT_RDWR);
            return false;
        }
        return true;
    }
};

FakeHost::FakeHost() : impl_(std::make_unique<FakeDownloadHost>()) {}
FakeHost::~FakeHost() = default;
uint16_t FakeHost::port() const {
    return impl_->port_;
}
std::string FakeHost::base() const {
    return "http://127.0.0.1:" + std::to_string(port());
}

namespace {

std::string type_by_extension(const std::string& path) {
    static const std::map<std::string, std::string> types = {
        {"mpd", "application/dash+xml"},
        {"m3u8", "application/vnd.apple.mpegurl"},
        {"mp4", "video/mp4"},
        {"m4s", "video/iso.segment"},
        {"webm", "video/webm"},
        {"ts", "video/mp2t"},
        {"jpg", "image/jpeg"},
        {"png", "image/png"},
        {"html", "text/html; charset=utf-8"},
        {"json", "application/json"},
    };
    auto dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    auto it = types.find(path.substr(dot + 1));
    return it == types.end() ? std::string() : it->second;
}

}  // namespace

void FakeHost::put(const std::string& path, FakeFile file) {
    if (file.content_type.empty()) file.content_type = type_by_extension(path);
    std::lock_guard lock(impl_->mutex_);
    impl_->files_[path] = std::make_shared<FakeFile>(std::move(file));
}

void FakeHost::put_text(const std::string& path, std::string bytes, int status) {
    FakeFile f;
    f.bytes = std::move(bytes);
    f.status = status;
    put(path, std::move(f));
}

void FakeHost::release_stalls() {
    impl_->release_stalls();
}

void FakeHost::keep_connections() {
    impl_->keep_alive_ = true;
}

size_t FakeHost::connections() const {
    return impl_->accepted_;
}

std::vector<LoggedRequest> FakeHost::requests() const {
    std::lock_guard lock(impl_->mutex_);
    return impl_->log_;
}

std::vector<LoggedRequest> FakeHost::requests_for(const std::string& path) const {
    std::vector<LoggedRequest> out;
    for (auto& r : requests())
        if (r.target.substr(0, r.target.find('?')) == path) out.push_back(r);
    return out;
}

}  // namespace cv::testing
