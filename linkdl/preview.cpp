#include "linkdl/preview.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/sha.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "core/ascii.h"
#include "core/log.h"
#include "core/text.h"
#include "linkdl/errors.h"
#include "linkdl/formats.h"
#include "linkdl/probe.h"
#include "linkdl/state.h"
#include "linkdl/url.h"
#include "platform/process.h"
#include "service/http_reason.h"

namespace cv::linkdl {

namespace {

using Clock = std::chrono::steady_clock;

struct Upstream {
    std::string url;
    HeaderPairs headers;
    std::string page_url;
};

struct Registry {
    std::mutex mu;
    std::map<std::string, Upstream, std::less<>> upstreams;
};
Registry& registry() {
    static Registry* r = new Registry;  // connection threads may outlive main
    return *r;
}

// One re-probe per key at a time; other keys' connections go on.
struct KeyReprobe {
    std::mutex mu;  // held for the whole re-probe of this key
    std::optional<Clock::time_point> last;
};
struct Reprobes {
    std::mutex mu;  // guards the map only
    std::map<std::string, std::shared_ptr<KeyReprobe>, std::less<>> keys;
};
Reprobes& reprobes() {
    static Reprobes* r = new Reprobes;
    return *r;
}

struct Slot {
    std::mutex mu;
    std::optional<PreviewProxy> proxy;
};
Slot& slot() {
    static Slot* s = new Slot;
    return *s;
}

struct GuardedPreviewLimits {
    std::mutex mu;
    PreviewLimits value;
};
GuardedPreviewLimits& preview_limits_store() {
    static GuardedPreviewLimits* l = new GuardedPreviewLimits;
    return *l;
}
PreviewLimits preview_limits() {
    std::lock_guard lock(preview_limits_store().mu);
    return preview_limits_store().value;
}

std::atomic<size_t>& open_connections() {
    static std::atomic<size_t> n{0};
    return n;
}

uint32_t short_side(const LinkFormat& f) {
    return f.width != 0 ? std::min(f.height, f.width) : f.height;
}

std::optional<LinkFormat> pick_preview_candidate(const std::vector<LinkFormat>& candidates) {
    const LinkFormat* best = nullptr;
    for (const auto& f : candidates) {
        const uint32_t s = short_side(f);
        if (s > 480) continue;
        if (!best || s > short_side(*best) ||
            (s == short_side(*best) && whole_i64(f.tbr * 10) >= whole_i64(best->tbr * 10)))
            best = &f;
    }
    if (best) return *best;
    for (const auto& f : candidates) {
        const uint32_t s = short_side(f);
        if (s > 1080) continue;
        if (!best || s < short_side(*best) || (s == short_side(*best) && f.size < best->size))
            best = &f;
    }
    return best ? std::optional(*best) : std::nullopt;
}

std::string hex_text(const unsigned char* bytes, size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

std::string new_token() {
    unsigned char seed[52];
    std::random_device rd;
    for (int i = 0; i < 4; ++i) {
        uint64_t v = (uint64_t(rd()) << 32) ^ rd();
        for (int b = 0; b < 8; ++b) seed[i * 8 + b] = static_cast<unsigned char>(v >> (8 * b));
    }
    const unsigned __int128 ns =
        static_cast<unsigned __int128>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
    for (int b = 0; b < 16; ++b) seed[32 + b] = static_cast<unsigned char>(ns >> (8 * b));
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    for (int b = 0; b < 4; ++b) seed[48 + b] = static_cast<unsigned char>(pid >> (8 * b));
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(seed, sizeof seed, md);
    return hex_text(md, 16);
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void send_bare_status(int fd, std::string_view status) {
    (void)send_all(fd, "HTTP/1.1 " + std::string(status) +
                           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

bool is_hex_key(std::string_view s) {
    if (s.size() != 16) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool usable_range(std::string_view r) {
    if (r.size() < 6 || r.size() > 99 || !r.starts_with("bytes=")) return false;
    for (char c : r.substr(6))
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != ',' && c != '-') return false;
    return true;
}

std::optional<Upstream> find_upstream(std::string_view key) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.upstreams.find(key);
    if (it == r.upstreams.end()) return std::nullopt;
    return it->second;
}

// A new address for an expired key: once per 30 s per key; success when it
// registered one (or another connection did so just now).
bool reprobe(const std::string& key, const std::string& page_url) {
    std::shared_ptr<KeyReprobe> k;
    {
        auto& r = reprobes();
        std::lock_guard lock(r.mu);
        auto& entry = r.keys[key];
        if (!entry) entry = std::make_shared<KeyReprobe>();
        k = entry;
    }
    std::lock_guard key_lock(k->mu);
    if (k->last && Clock::now() - *k->last < preview_limits().reprobe_gap) return true;
    std::error_code ec;
    fs::remove(link_cache_file(key), ec);
    bool ok = false;
    if (auto info = browser_cookie_profiles(key, page_url, std::nullopt))
        if (auto choice = pick_preview_format(*info)) {
            preview_upstream(key, choice->format, page_url);
            ok = true;
        }
    app_log(std::string("linkdl: просмотр — ссылка протухла, разбор заново: ") +
            (ok ? "да" : "не вышло"));
    k->last = Clock::now();
    return ok;
}

// Two threads wait in accept() at all times. The one that takes a
// connection serves it itself and leaves making its replacement to the
// spawner, so no request waits for a thread to be made (a player's seek is
// a new connection each time) and a second connection finds the other one.
constexpr size_t kWaitingAcceptors = 2;
// Threads that served a connection wait again up to this many.
constexpr size_t kKeptAcceptors = 4;
struct Acceptors {
    std::mutex mu;
    std::condition_variable wanted;
    size_t waiting = 0;
};

// A connection's thread asks for its replacement once, not at the accept:
// making a thread there takes the CPU from the seek being served. It asks
// once the head has gone out, before it would sleep (on a slow request, a
// slow host, a re-probe) and at the end, so the other waiting thread is
// only ever alone for the moments the seek runs awake.
class Replacement {
  public:
    explicit Replacement(Acceptors& acceptors) : acceptors_(acceptors) {}
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement() { ask(); }
    void ask() {
        if (asked_) return;
        asked_ = true;
        {
            std::lock_guard lock(acceptors_.mu);
            --acceptors_.waiting;
        }
        acceptors_.wanted.notify_one();
    }

  private:
    Acceptors& acceptors_;
    bool asked_ = false;
};

void preview_proxy_conn(int fd, const std::string& token, Replacement& replacement) {
    const auto limits = preview_limits();
    timeval rcv{static_cast<time_t>(limits.receive_timeout.count() / 1000),
                static_cast<suseconds_t>((limits.receive_timeout.count() % 1000) * 1000)};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv);
    timeval snd{static_cast<time_t>(limits.send_timeout.count() / 1000),
                static_cast<suseconds_t>((limits.send_timeout.count() % 1000) * 1000)};
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd);
    // The head and the first bytes go out as they come, not held for an ACK.
    int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    std::string buffer;
    char chunk[2048];
    // A player sends its request right behind the connection: looking for
    // it awake a moment spares the seek a thread wake-up.
    const auto awake_until = Clock::now() + kEagerWait;
    while (true) {
        const bool awake = Clock::now() < awake_until;
        if (!awake) replacement.ask();  // this thread sleeps on the request
        ssize_t n = ::recv(fd, chunk, sizeof chunk, awake ? MSG_DONTWAIT : 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && awake && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The player may be waiting for this very CPU to send it.
            ::sched_yield();
            continue;
        }
        if (n <= 0) return;
        buffer.append(chunk, static_cast<size_t>(n));
        if (buffer.size() >= 4 && buffer.find("\r\n\r\n") != std::string::npos) break;
        if (buffer.size() > 16384) return;
    }
    const std::string head = utf8_lossy(buffer);
    std::string method, target, range;
    size_t line_start = 0;
    bool first = true;
    while (line_start <= head.size()) {
        size_t end = head.find("\r\n", line_start);
        std::string_view line = std::string_view(head).substr(
            line_start, end == std::string::npos ? std::string::npos : end - line_start);
        if (first) {
            std::vector<std::string> words;
            std::string word;
            for (char c : line) {
                if (std::isspace(static_cast<unsigned char>(c))) {
                    if (!word.empty()) words.push_back(std::move(word));
                    word.clear();
                } else {
                    word.push_back(c);
                }
            }
            if (!word.empty()) words.push_back(std::move(word));
            if (!words.empty()) method = words[0];
            if (words.size() > 1) target = words[1];
            first = false;
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            if (ascii_iequals(trim_space(line.substr(0, colon)), "range"))
                range = std::string(trim_space(line.substr(colon + 1)));
        }
        if (end == std::string::npos) break;
        line_start = end + 2;
    }

    std::string key;
    {
        std::string_view t = target;
        bool ok = t.starts_with("/p/");
        if (ok) {
            t.remove_prefix(3);
            auto slash = t.find('/');
            ok = slash != std::string_view::npos && t.substr(0, slash) == token &&
                 is_hex_key(t.substr(slash + 1));
            if (ok) key = std::string(t.substr(slash + 1));
        }
        if (!ok) return send_bare_status(fd, "404 Not Found");
    }
    if (method != "GET" && method != "HEAD") return send_bare_status(fd, "405 Method Not Allowed");
    const bool with_body = method == "GET";
    if (!usable_range(range)) range.clear();

    for (int attempt = 1; attempt <= 2; ++attempt) {
        auto up = find_upstream(key);
        if (!up) return send_bare_status(fd, "404 Not Found");
        HeaderPairs headers = up->headers;
        if (!range.empty()) headers.emplace_back("Range", range);
        bool expired = false, head_failed = false;
        StreamCallbacks cb;
        cb.on_head = [&](long status, const HeaderPairs& got) {
            if (attempt == 1 && (status == 403 || status == 410)) {
                expired = true;
                return false;
            }
            std::string out = "HTTP/1.1 " + std::to_string(status) + " " +
                              std::string(service::http_reason_phrase(status)) + "\r\n";
            bool has_type = false;
            for (auto name : {"content-type", "content-length", "content-range"}) {
                for (const auto& [n, v] : got) {
                    if (!ascii_iequals(n, name)) continue;
                    if (ascii_iequals(n, "content-type")) has_type = true;
                    bool clean = true;
                    for (unsigned char c : v) clean = clean && (c == '\t' || (c >= 32 && c <= 126));
                    if (clean) out += std::string(name) + ": " + v + "\r\n";
                    break;
                }
            }
            if (!has_type) out += "Content-Type: video/mp4\r\n";
            out += "Accept-Ranges: bytes\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
            if (!send_all(fd, out)) {
                head_failed = true;
                return false;
            }
            replacement.ask();
            return with_body;
        };
        cb.on_body = [&](const char* data, size_t len) {
            return send_all(fd, std::string_view(data, len));
        };
        cb.on_idle = [&] {
            replacement.ask();  // the host is slow: this thread sleeps on it
            return true;
        };
        cb.batch = 512 * 1024;  // a send per half megabyte, not per 16 KiB
        auto sent = browser_stream(up->url, headers, cb);
        if (!sent) return send_bare_status(fd, "502 Bad Gateway");
        if (head_failed || !expired) return;
        replacement.ask();
        if (!reprobe(key, up->page_url)) return send_bare_status(fd, "502 Bad Gateway");
    }
}

void preview_proxy_accept(int listener, std::string token, Acceptors& acceptors) {
    install_thread_signal_stack();
    auto pause = std::chrono::milliseconds(10);
    while (true) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            // A lasting failure (no descriptors left, say) must not spin.
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(1000));
            continue;
        }
        pause = std::chrono::milliseconds(10);
        if (open_connections().fetch_add(1) >= preview_limits().max_connections) {
            open_connections().fetch_sub(1);
            send_bare_status(fd, "503 Service Unavailable");
            ::close(fd);
            continue;
        }
        {
            Replacement replacement(acceptors);
            preview_proxy_conn(fd, token, replacement);
        }
        // The slot is free before the peer sees the close.
        open_connections().fetch_sub(1);
        ::close(fd);
        // Back to waiting while few wait: the next seek finds a thread whose
        // memory (libcurl's read buffer above all) is already in place,
        // instead of one that faults in each page of it.
        {
            std::lock_guard lock(acceptors.mu);
            if (acceptors.waiting >= kKeptAcceptors) return;
            ++acceptors.waiting;
        }
    }
}

void preview_proxy_spawner(int listener, std::string token, Acceptors& acceptors) {
    std::unique_lock lock(acceptors.mu);
    while (true) {
        acceptors.wanted.wait(lock, [&] { return acceptors.waiting < kWaitingAcceptors; });
        ++acceptors.waiting;
        lock.unlock();
        bool made = true;
        try {
            std::thread(preview_proxy_accept, listener, token, std::ref(acceptors)).detach();
        } catch (const std::system_error&) {
            made = false;  // connections wait in the backlog until one can be made
        }
        if (!made) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        lock.lock();
        if (!made) --acceptors.waiting;
    }
}

}  // namespace

bool is_progressive_mp4(const LinkFormat& f) {
    return f.ext == "mp4" &&
           (f.protocol.empty() || f.protocol == "http" || f.protocol == "https") &&
           !f.url.empty() &&
           (f.vcodec.empty() || (f.vcodec.size() >= 4 && is_h264_codec(f.vcodec)));
}

std::optional<PreviewChoice> pick_preview_format(const Json& probe) {
    const auto formats = parse_link_formats(probe);
    std::vector<LinkFormat> with_sound, silent;
    for (const auto& f : formats) {
        if (!f.has_video || !is_progressive_mp4(f)) continue;
        if (f.has_audio && (f.acodec.empty() || f.acodec.starts_with("mp4a")))
            with_sound.push_back(f);
        else if (!f.has_audio && is_h264_codec(f.vcodec))
            silent.push_back(f);
    }
    if (auto f = pick_preview_candidate(with_sound)) return PreviewChoice{std::move(*f), true};
    if (auto f = pick_preview_candidate(silent)) return PreviewChoice{std::move(*f), false};
    return std::nullopt;
}

HeaderPairs forwarded_preview_headers(const Json& http_headers) {
    HeaderPairs out;
    if (!http_headers.is_object()) return out;
    for (auto it = http_headers.begin(); it != http_headers.end(); ++it) {
        const std::string& name = it.key();
        if (ascii_iequals(name, "host") || ascii_iequals(name, "range") ||
            ascii_iequals(name, "connection") || ascii_iequals(name, "accept-encoding"))
            continue;
        if (!it->is_string()) continue;
        out.emplace_back(name, it->get<std::string>());
    }
    return out;
}

void preview_upstream(const std::string& key, const LinkFormat& f, const std::string& page_url) {
    Upstream up{f.url, forwarded_preview_headers(f.http_headers), page_url};
    auto& r = registry();
    std::lock_guard lock(r.mu);
    r.upstreams[key] = std::move(up);
}

Result<PreviewProxy> ensure_preview_proxy() {
    auto& s = slot();
    std::lock_guard lock(s.mu);
    if (s.proxy) return *s.proxy;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(platform::os_error_text(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(platform::os_error_text(err));
    }
    PreviewProxy proxy{ntohs(addr.sin_port), new_token()};
    try {
        static auto* acceptors = new Acceptors;  // its threads outlive main
        std::thread(preview_proxy_spawner, fd, proxy.token, std::ref(*acceptors)).detach();
    } catch (const std::system_error& e) {
        ::close(fd);
        return fail(e.what());
    }
    s.proxy = proxy;
    app_log("linkdl: просмотр — прокси на 127.0.0.1:" + std::to_string(proxy.port));
    return proxy;
}

void set_preview_limits(PreviewLimits limits) {
    std::lock_guard lock(preview_limits_store().mu);
    preview_limits_store().value = limits;
}

Result<LinkPreview> linkdl_preview(const std::string& key) {
    link_downloader_state();
    auto reply = [](LinkError e) -> Result<LinkPreview> { return fail(link_error_reply(e)); };
    if (!is_probe_key(key)) return reply({"gone", ""});
    const auto cached = read_probe_cache(key);
    if (!cached || !cached->is_object()) return reply({"gone", ""});
    const auto link = cached_probe_link(*cached);
    if (!link) return reply({"gone", ""});
    auto info = browser_cookie_profiles(key, *link, std::nullopt);
    if (!info) return reply(info.error());
    auto choice = pick_preview_format(*info);
    if (!choice) return reply({"no_preview", ""});
    auto proxy = ensure_preview_proxy();
    if (!proxy) return reply({"unknown", proxy.error()});
    preview_upstream(key, choice->format, *link);
    return LinkPreview{
        "http://127.0.0.1:" + std::to_string(proxy->port) + "/p/" + proxy->token + "/" + key,
        choice->format.width, choice->format.height, choice->audio};
}

}  // namespace cv::linkdl
