// An authenticated call's p99 with 40 slow peers without the secret holding
// connections open (each dripping a byte of its head every 200 ms), against
// the same call's p99 with none, in alternating rounds on one page server.
// Goal: within 2x.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "webview/page_server.h"

namespace {

constexpr int kSlowPeers = 40;
constexpr int kCallsPerRound = 200;

int connect_to(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Peers that start a head and drip it, until destroyed.
struct SlowPeers {
    std::vector<int> fds;
    std::atomic<bool> go{true};
    std::thread drip;
    explicit SlowPeers(uint16_t port) {
        for (int i = 0; i < kSlowPeers; ++i) fds.push_back(connect_to(port));
        drip = std::thread([this] {
            while (go) {
                for (int fd : fds)
                    if (fd >= 0) (void)!::send(fd, "G", 1, MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~SlowPeers() {
        go = false;
        drip.join();
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
};

double p99(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

}  // namespace

int main() {
    cv::webview::PageServerConfig config;
    config.assets = [](std::string_view) { return std::nullopt; };
    config.invoke = [](std::string, cv::Json args, std::string, cv::webview::Responder respond) {
        respond(std::move(args));
    };
    auto info = cv::webview::start_page_server(std::move(config));
    if (!info) {
        std::fprintf(stderr, "slow_peers_bench: %s\n", info.error().c_str());
        return 1;
    }
    httplib::Client client("127.0.0.1", info->port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    client.set_read_timeout(std::chrono::seconds(30));
    const httplib::Headers headers{{"X-CV-Secret", info->secret}};
    bool failed = false;
    auto round = [&] {
        std::vector<double> t;
        for (int i = 0; i < kCallsPerRound; ++i) {
            double t0 = cv::bench::now_ms();
            auto r = client.Post("/__ipc/invoke", headers, R"({"cmd":"echo","args":{"n":1}})",
                                 "application/json");
            t.push_back(cv::bench::now_ms() - t0);
            if (!r || r->status != 200) failed = true;
        }
        return t;
    };
    round();  // warm
    std::vector<double> loaded, idle;
    for (int r = 0, n = cv::bench::rounds(5); r < n; ++r) {
        {
            SlowPeers peers(info->port);
            auto t = round();
            loaded.insert(loaded.end(), t.begin(), t.end());
        }
        auto t = round();
        idle.insert(idle.end(), t.begin(), t.end());
    }
    cv::webview::stop_page_server();
    if (failed) {
        std::fprintf(stderr, "slow_peers_bench: a call was not answered\n");
        return 1;
    }
    cv::bench::report("invoke_p99_40_slow_peers", p99(loaded), "ms", p99(idle), "<=2",
                      "the same call's p99 without them");
    return 0;
}
