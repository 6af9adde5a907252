// The link probe and the preview proxy against their floors, in turns:
//   - linkdl_probe of a local DASH manifest (its cache removed each round, so
//     yt-dlp runs) against the same `yt-dlp -J --flat-playlist` run by hand;
//     a repeat within the cache's 5 hours (no tool starts; no floor);
//     the manifest and its segments are made once into the folder given;
//   - a 500 MB file through the preview proxy against `curl` straight from
//     the host, and the first byte of a ranged seek through both: of the
//     reply head (curl's own figure) and of the body. The seek's goal is
//     held against a bare forwarding proxy (BareProxy below) on the same
//     host: the page's player cannot reach a site itself (the site's
//     headers, cookies and expired addresses need the proxy), so the second
//     loopback hop and its thread wake-ups are part of any preview; what the
//     goal judges is the program's own work on that path. The straight
//     figure stands beside it without a goal.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "bench/downloads.h"
#include "core/ascii.h"
#include "core/files.h"
#include "core/test_fixtures.h"
#include "core/text.h"
#include "linkdl/preview.h"
#include "linkdl/probe.h"
#include "linkdl/state.h"
#include "linkdl/tools.h"
#include "linkdl/url.h"
#include "testing/fake_download_host/fake_download_host.h"

namespace fs = std::filesystem;

namespace {

// The least a proxy on this path does, and nothing more: one thread waits
// in accept(), reads the player's request, forwards it with its range over
// one kept connection to the host, and relays the head and the body with
// plain blocking calls (no libcurl, no header work, no time-outs). The
// thread that took a connection starts the next waiting one once the head
// is relayed, so a seek never shares its moment with making a thread, and
// each connection is served by a fresh thread as the program's proxy does
// (a long-lived thread that streamed a whole body is scheduled later than a
// fresh one on a busy machine). Its buffer is made before the accept.
class BareProxy {
  public:
    BareProxy(uint16_t host_port, std::string host_path)
        : host_port_(host_port), host_path_(std::move(host_path)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = loopback(0);
        socklen_t len = sizeof addr;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        std::thread([this] { serve_one(); }).detach();
    }
    // Threads are detached and the object lives until the bench exits.
    BareProxy(const BareProxy&) = delete;
    BareProxy& operator=(const BareProxy&) = delete;
    uint16_t port() const { return port_; }
    bool faulted() const { return faulted_; }

  private:
    int listener_ = -1;
    uint16_t port_ = 0;
    uint16_t host_port_;
    std::string host_path_;
    std::mutex upstream_mu_;  // one seek at a time on the kept connection
    int upstream_ = -1;
    std::atomic<bool> faulted_{false};

    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        return addr;
    }
    static bool send_all(int fd, const char* data, size_t len) {
        while (len > 0) {
            const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            len -= size_t(n);
        }
        return true;
    }
    static std::string header_value(const std::string& head, std::string_view lower_name) {
        const std::string lower = cv::ascii_lower(head);
        const size_t at = lower.find("\r\n" + std::string(lower_name) + ":");
        if (at == std::string::npos) return {};
        const size_t from = at + 3 + lower_name.size();
        return std::string(cv::trim_space(head.substr(from, head.find("\r\n", from) - from)));
    }

    void serve_one() {
        std::vector<char> buf(64 * 1024);
        int client = -1;
        while (client < 0) client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        bool next_started = false;
        auto start_next = [&] {
            if (next_started) return;
            next_started = true;
            std::thread([this] { serve_one(); }).detach();
        };
        if (!relay(client, buf, start_next)) faulted_ = true;
        start_next();
        ::close(client);
    }

    template <class F>
    bool relay(int client, std::vector<char>& buf, F& start_next) {
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buf.data(), buf.size(), 0);
            if (n <= 0) return false;
            request.append(buf.data(), size_t(n));
        }
        const std::string range = header_value(request, "range");
        const std::string forward = "GET " + host_path_ +
                                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host_port_) +
                                    (range.empty() ? "" : "\r\nRange: " + range) + "\r\n\r\n";
        std::lock_guard lock(upstream_mu_);
        if (upstream_ < 0) {
            upstream_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int one = 1;
            ::setsockopt(upstream_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            sockaddr_in addr = loopback(host_port_);
            if (::connect(upstream_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(upstream_);
                upstream_ = -1;
                return false;
            }
        }
        auto broken = [&] {
            ::close(upstream_);
            upstream_ = -1;
            return false;
        };
        if (!send_all(upstream_, forward.data(), forward.size())) return broken();
        std::string head;
        size_t end = std::string::npos;
        while ((end = head.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(upstream_, buf.data(), buf.size(), 0);
            if (n <= 0) return broken();
            head.append(buf.data(), size_t(n));
        }
        const std::string length_text = header_value(head.substr(0, end + 2), "content-length");
        if (length_text.empty()) return broken();
        const size_t length = std::stoull(length_text);
        if (!send_all(client, head.data(), head.size())) return broken();
        start_next();
        for (size_t body = head.size() - end - 4; body < length;) {
            const ssize_t n = ::recv(upstream_, buf.data(), std::min(buf.size(), length - body), 0);
            if (n <= 0) return broken();
            if (!send_all(client, buf.data(), size_t(n))) return broken();
            body += size_t(n);
        }
        return true;
    }
};

// curl's own time to the first byte of a ranged GET, in milliseconds: the
// first byte of the reply head on both sides.
double curl_first_byte_ms(const std::string& url, bool& failed) {
    const std::string cmd =
        "curl -s -r 250000000- -o /dev/null -w '%{http_code} "
        "%{time_starttransfer}' '" +
        url + "'";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) {
        failed = true;
        return 0;
    }
    int code = 0;
    double secs = 0;
    if (std::fscanf(pipe, "%d %lf", &code, &secs) != 2 || code != 206) failed = true;
    if (::pclose(pipe) != 0) failed = true;
    return secs * 1000;
}

// Milliseconds from the connect to the first BODY byte of the same ranged
// GET, by a plain client: what a player waits for before it can show a
// frame. The proxy passes the host's head on before the host's body starts,
// so the head alone (curl's %{time_starttransfer}) could favour it; here
// both sides are timed to the same later event. The rest of the body is read
// to its end, as curl does, so the host's connection is left as after a
// whole seek. Without curl's own start-up in either figure the floor is a
// bare connection to a host thread, a far smaller one: the figure is shown
// beside it without a goal.
double first_body_byte_ms(uint16_t port, const std::string& path, bool& failed) {
    static std::vector<char> buf(1 << 20);  // made and touched before any timing
    const double t0 = cv::bench::now_ms();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // as curl does
    timeval wait{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    double first = -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string get = "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nRange: bytes=250000000-\r\nAccept: */*\r\n\r\n";
        std::string head;
        size_t body = 0, length = 0;
        bool have_head = false;
        if (::send(fd, get.data(), get.size(), MSG_NOSIGNAL) == ssize_t(get.size())) {
            while (!have_head || body < length) {
                const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
                if (n <= 0) break;
                const double now = cv::bench::now_ms();
                size_t got = size_t(n);
                if (!have_head) {
                    head.append(buf.data(), got);
                    const size_t end = head.find("\r\n\r\n");
                    if (end == std::string::npos) continue;
                    have_head = true;
                    got = head.size() - end - 4;
                    head.resize(end + 2);
                    const size_t at = cv::ascii_lower(head).find("\r\ncontent-length:");
                    if (head.rfind("HTTP/1.1 206", 0) != 0 || at == std::string::npos) break;
                    length = std::stoull(head.substr(at + 17));
                }
                if (got > 0 && first < 0) first = now - t0;
                body += got;
            }
            if (!have_head || body != length) first = -1;
        }
    }
    ::close(fd);
    if (first < 0) failed = true;
    return first;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: linkdl_probe_bench <folder for the DASH clip>\n");
        return 2;
    }
    cv::testing::TempDir tmp;
    cv::testing::ScopedEnv env("CV_LINK_RELEASE_BASE", "http://127.0.0.1:9");
    cv::bench::home_below(env, tmp.path());
    cv::testing::FakeHost host;
    host.keep_connections();  // as video hosts do; curl's own runs can't reuse one
    const fs::path fx = fs::absolute(argv[1]);
    if (!fs::exists(fx / ".done")) {
        fs::remove_all(fx);
        fs::create_directories(fx);
        const std::string make =
            "cd '" + fx.string() +
            "' && ffmpeg -nostdin -hide_banner -loglevel error -y"
            " -f lavfi -i testsrc=size=640x360:rate=25:duration=2 -f lavfi -i sine=duration=2"
            " -map 0:v -map 0:v -map 1:a -s:v:1 320x180 -c:v libx264 -preset ultrafast -c:a aac"
            " -f dash -seg_duration 1 -use_template 1 -use_timeline 0 clip.mpd && touch .done";
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "linkdl_probe_bench: ffmpeg failed\n");
            return 1;
        }
    }
    for (const auto& e : fs::directory_iterator(fx)) {
        if (e.path().filename() == ".done") continue;
        cv::testing::FakeFile f;
        f.bytes = cv::read_file(e.path()).value_or("");
        host.put("/" + e.path().filename().string(), std::move(f));
    }

    const fs::path dir = cv::linkdl::linkdl_dir();
    cv::bench::place_ytdlp(dir);
    (void)cv::write_file_direct(dir / "deno", cv::bench::padded_launcher("/bin/true", 1'100'000));
    cv::linkdl::link_downloader_state();
    cv::linkdl::stamp_ytdlp_check();

    bool failed = false;
    const std::string url = host.base() + "/clip.mpd";
    const fs::path cache = cv::linkdl::link_cache_file(cv::linkdl::link_key(url));
    auto ours = [&] {
        std::error_code ec;
        fs::remove(cache, ec);
        if (auto p = cv::linkdl::linkdl_probe(url); !p || p->qualities.size() != 2) {
            std::fprintf(stderr, "linkdl_probe_bench: %s\n", p ? "qualities" : p.error().c_str());
            failed = true;
        }
    };
    auto by_hand = [&] {
        if (!cv::bench::run_tool({(dir / "ytdlp" / "yt-dlp").string(), "--ignore-config",
                                  "--no-playlist", "--cache-dir", (dir / "cache").string(), "-J",
                                  "--flat-playlist", "--no-progress", "--", url}))
            failed = true;
    };
    auto probe = cv::bench::time_pair(cv::bench::rounds(5), ours, by_hand);
    if (failed) return 1;
    cv::bench::report("linkdl_probe_dash", probe, "<=1.2",
                      "the same yt-dlp -J --flat-playlist by hand");
    ours();
    const double repeat = cv::bench::time_ms(cv::bench::rounds(20), [&] {
        if (!cv::linkdl::linkdl_probe(url)) failed = true;
    });
    if (failed) return 1;
    cv::bench::report("linkdl_probe_repeat", repeat, "ms", 0, "-", "cached: no tool starts");

    // The preview proxy: 500 MB of media on the host.
    constexpr size_t kSize = 500u << 20;
    {
        cv::testing::FakeFile big;
        big.bytes.resize(kSize);
        for (size_t i = 0; i < kSize; i += 4096) big.bytes[i] = char(i >> 12);
        host.put("/big.mp4", std::move(big));
    }
    const std::string key = cv::linkdl::link_key("https://example.com/big");
    cv::linkdl::LinkFormat f;
    f.url = host.base() + "/big.mp4";
    auto proxy = cv::linkdl::ensure_preview_proxy();
    if (!proxy) {
        std::fprintf(stderr, "linkdl_probe_bench: %s\n", proxy.error().c_str());
        return 1;
    }
    cv::linkdl::preview_upstream(key, f, "https://example.com/big");
    const std::string path = "/p/" + proxy->token + "/" + key;
    const std::string through = "http://127.0.0.1:" + std::to_string(proxy->port) + path;
    // Nine rounds: single 500 MB rounds swing by a tenth either way.
    auto stream = cv::bench::time_pair(
        cv::bench::rounds(9),
        [&] {
            if (!cv::bench::run_tool({"curl", "-s", "-o", "/dev/null", through})) failed = true;
        },
        [&] {
            if (!cv::bench::run_tool({"curl", "-s", "-o", "/dev/null", f.url})) failed = true;
        });
    if (failed) return 1;
    cv::bench::report("linkdl_preview_stream_500m", stream, "<=1.25",
                      "curl straight from the host (0.8x its speed)");
    BareProxy bare(host.port(), "/big.mp4");
    if (bare.port() == 0) {
        std::fprintf(stderr, "linkdl_probe_bench: the bare proxy cannot listen\n");
        return 1;
    }
    const std::string bare_url = "http://127.0.0.1:" + std::to_string(bare.port()) + path;
    std::vector<double> ours_seek, bare_seek, curl_seek;
    for (int i = 0; i < cv::bench::rounds(21); ++i) {
        ours_seek.push_back(curl_first_byte_ms(through, failed));
        bare_seek.push_back(curl_first_byte_ms(bare_url, failed));
        curl_seek.push_back(curl_first_byte_ms(f.url, failed));
    }
    if (failed || bare.faulted()) return 1;
    cv::bench::report("linkdl_preview_seek_first_byte", cv::bench::median(ours_seek), "ms",
                      cv::bench::median(bare_seek), "<=1.2",
                      "curl -r through a bare forwarding proxy on a kept host connection");
    cv::bench::report("linkdl_preview_seek_first_byte_host", cv::bench::median(ours_seek), "ms",
                      cv::bench::median(curl_seek), "-",
                      "curl -r straight from the host (no second hop), its time to the first byte");
    std::vector<double> ours_body, host_body;
    for (int i = 0; i < cv::bench::rounds(15); ++i) {
        ours_body.push_back(first_body_byte_ms(proxy->port, path, failed));
        host_body.push_back(first_body_byte_ms(host.port(), "/big.mp4", failed));
    }
    if (failed) return 1;
    cv::bench::report("linkdl_preview_seek_first_body_byte", cv::bench::median(ours_body), "ms",
                      cv::bench::median(host_body), "-",
                      "the same ranged GET straight from the host, to its first body byte");
    return 0;
}
