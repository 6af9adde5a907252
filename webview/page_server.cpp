#include "webview/page_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/json_writer.h"
#include "core/memory.h"
#include "core/path_text.h"
#include "webview/asset_map.h"
#include "webview/asset_protocol.h"
#include "webview/connection_gate.h"
#include "webview/events.h"
#include "webview/page_server_auth.h"
#include "webview/page_server_socket.h"
#include "webview/reply.h"

namespace cv::webview {

namespace {

// Streams wake at least this often to notice a closed connection; the comment
// frame they send then also keeps idle proxies from cutting the stream.
constexpr auto kEventPing = std::chrono::seconds(15);
// Byte ranges in one asset request; a player asks for one.
constexpr size_t kMaxRanges = 16;

struct Server {
    std::mutex mu;  // start/stop
    std::unique_ptr<httplib::Server> http;
    std::thread listener;
    PageServerConfig config;
    PageServerInfo info;
    std::string csp;
    std::string cookie_name;
    uint16_t socket_port = 0;  // the pages' socket; 0 when it could not start

    std::atomic<bool> stopping{false};

    // Decompressed assets, kept once decoded (the map never changes).
    std::mutex cache_mu;
    std::unordered_map<std::string, std::shared_ptr<const std::string>> decoded;
};

Server& server() {
    static Server s;
    return s;
}

// Info shared with request handlers without taking the start/stop lock.
struct Live {
    std::mutex mu;
    bool running = false;
    PageServerInfo info;
};
Live& live() {
    static Live l;
    return l;
}

std::string random_secret() {
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        got += static_cast<size_t>(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

std::string cookie_value(const httplib::Request& req, std::string_view name) {
    for (size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
        std::string v = cookie_in_header(req.get_header_value("Cookie", i), name);
        if (!v.empty()) return v;
    }
    return {};
}

bool is_page(std::string_view path) {
    return path == "/" || path == "/index.html" || path == "/quick.html";
}

// The library takes a provider of length 0 for one of unknown length and
// calls it for ever: an empty body is set as plain content instead, which
// goes out as "Content-Length: 0".
void send_empty(httplib::Response& res, std::string_view type) {
    res.set_content(std::string(), std::string(type));
}

void send_text(httplib::Response& res, int status, std::string body, std::string_view type) {
    res.status = status;
    if (body.empty()) return send_empty(res, type);
    // A provider with a known length keeps the library from re-compressing.
    auto shared = std::make_shared<std::string>(std::move(body));
    res.set_content_provider(shared->size(), std::string(type),
                             [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(shared->data() + offset, length);
                             });
}

// {"ok":true,"value":<text>} for a value written as text (json::Writer),
// the same bytes as invoke_reply gives, sent from the value itself.
void send_written(httplib::Response& res, Json value) {
    static constexpr std::string_view kHead = "{\"ok\":true,\"value\":", kTail = "}";
    auto held = std::make_shared<Json>(std::move(value));
    const auto& text = held->get_binary();
    const size_t body = text.size();
    res.status = 200;
    res.set_content_provider(
        kHead.size() + body + kTail.size(), "application/json",
        [held](size_t offset, size_t length, httplib::DataSink& sink) {
            // One part per call; the library calls again for the rest.
            const auto& bytes = held->get_binary();
            const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            const std::string_view parts[] = {kHead, text, kTail};
            for (std::string_view part : parts) {
                if (offset < part.size()) {
                    const size_t n = std::min(length, part.size() - offset);
                    return sink.write(part.data() + offset, n);
                }
                offset -= part.size();
            }
            return false;
        },
        [body](bool) {
            if (body >= kLargeWorkBytes) release_freed_memory_soon();
        });
}

void send_json(httplib::Response& res, int status, const Json& value) {
    send_text(res, status, json::dump(value), "application/json");
}

// A refused request's connection ends with its answer, so a peer without
// the secret never holds a worker beyond one short answer.
httplib::Server::HandlerResponse refuse(httplib::Response& res, int status, std::string text) {
    close_this_connection();
    res.set_header("Connection", "close");
    send_text(res, status, std::move(text), "text/plain");
    return httplib::Server::HandlerResponse::Handled;
}

// Host, Origin, then the secret; a refused request runs nothing.
httplib::Server::HandlerResponse check_request(const httplib::Request& req,
                                               httplib::Response& res) {
    auto& s = server();
    if (!host_is_local(req.get_header_value("Host"), s.info.port))
        return refuse(res, 403, "forbidden host");
    if (req.has_header("Origin") && !origin_is_pages(req.get_header_value("Origin"), s.info.port))
        return refuse(res, 403, "forbidden origin");
    const std::string& secret = s.info.secret;
    bool ok =
        same_secret(req.get_header_value("X-CV-Secret"), secret) ||
        same_secret(cookie_value(req, s.cookie_name), secret) ||
        // In the address only to open a page: an address with the
        // secret in it never reaches the commands, events or files.
        (req.method == "GET" && is_page(req.path) && same_secret(req.get_param_value("s"), secret));
    if (!ok) return refuse(res, 401, "unauthorized");
    trust_this_connection();
    return httplib::Server::HandlerResponse::Unhandled;
}

// Runs one call on the command thread. A handler that throws still answers
// (once: the responder ignores later answers) and leaves the thread running.
void run_invoke(std::string cmd, Json args, std::string window, Responder respond) {
    const auto& handler = server().config.invoke;
    if (!handler) return respond(fail("command " + cmd + " not found"));
    try {
        handler(cmd, std::move(args), std::move(window), respond);
    } catch (const std::exception& e) {
        respond(fail(e.what()));
    } catch (...) {
        respond(fail("command " + cmd + " failed"));
    }
}

// Queues one call for the command thread (the HTTP route).
void submit_command(std::string cmd, Json args, std::string window, Responder respond) {
    // Dropped when the loop has stopped: the waiting request sees the stop.
    post_command_job([cmd = std::move(cmd), args = std::move(args), window = std::move(window),
                      respond = std::move(respond)]() mutable {
        run_invoke(std::move(cmd), std::move(args), std::move(window), std::move(respond));
    });
}

// One pending answer; the first respond wins, later ones are ignored.
struct PendingReply {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<Json>> value;
};

void handle_invoke(const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse(req.body);
    if (!body || !body->is_object() || !body->contains("cmd") || !(*body)["cmd"].is_string()) {
        send_json(res, 400, Json{{"ok", false}, {"error", "bad request"}});
        return;
    }
    std::string cmd = (*body)["cmd"].get<std::string>();
    // Moved, not copied: the arguments can be large.
    Json args = body->contains("args") ? std::move((*body)["args"]) : Json(nullptr);
    std::string window = "main";
    if (body->contains("window") && (*body)["window"].is_string())
        window = (*body)["window"].get<std::string>();

    auto& s = server();
    auto pending = std::make_shared<PendingReply>();
    Responder respond = [pending](Result<Json> r) {
        {
            std::lock_guard lock(pending->mu);
            if (pending->value) return;
            pending->value = std::move(r);
        }
        pending->cv.notify_all();
    };
    submit_command(std::move(cmd), std::move(args), std::move(window), respond);

    std::unique_lock lock(pending->mu);
    while (!pending->value) {
        pending->cv.wait_for(lock, std::chrono::seconds(1));
        if (!pending->value && s.stopping) break;
    }
    if (!pending->value) {
        send_json(res, 503, Json{{"ok", false}, {"error", "shutting down"}});
        return;
    }
    if (*pending->value && json::is_written(**pending->value)) {
        // Text written for the reply goes out as it is between the frame's
        // two ends: a listing's megabytes are not copied into one more string.
        send_written(res, std::move(**pending->value));
        pending->value.reset();
        return;
    }
    std::string text = invoke_reply(*pending->value);
    pending->value.reset();  // in the text now
    const bool large = text.size() >= kLargeWorkBytes;
    send_text(res, 200, std::move(text), "application/json");
    if (large) release_freed_memory_soon();
}

void handle_emit(const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse(req.body);
    if (!body || !body->is_object() || !body->contains("event") || !(*body)["event"].is_string() ||
        !is_valid_event_name((*body)["event"].get<std::string>())) {
        send_json(res, 400, Json{{"ok", false}, {"error", "bad request"}});
        return;
    }
    std::string sender = "main";
    if (body->contains("window") && (*body)["window"].is_string())
        sender = (*body)["window"].get<std::string>();
    Json payload = body->contains("payload") ? json::without_marks(std::move((*body)["payload"]))
                                             : Json(nullptr);
    route_page_event((*body)["event"].get<std::string>(), payload, sender);
    send_json(res, 200, Json{{"ok", true}});
}

void handle_events(const httplib::Request& req, httplib::Response& res) {
    std::string window = req.has_param("window") ? req.get_param_value("window") : "main";
    // Open before answering, so nothing emitted after the page connects is lost.
    auto stream = open_event_stream(window);
    res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream, first = true](size_t, httplib::DataSink& sink) mutable {
            if (first) {
                first = false;
                static constexpr std::string_view hello = "retry: 1000\n: connected\n\n";
                return sink.write(hello.data(), hello.size());
            }
            if (event_stream_closed(*stream)) return false;
            auto frame = next_event_frame(*stream, kEventPing);
            if (event_stream_closed(*stream)) return false;
            if (!sink.is_writable()) return false;
            if (!frame) {
                static constexpr std::string_view ping = ": ping\n\n";
                return sink.write(ping.data(), ping.size());
            }
            return sink.write(frame->data(), frame->size());
        },
        [stream](bool) { close_event_stream(stream); });
}

void serve_file(const httplib::Request& req, httplib::Response& res, const std::string& path,
                std::string_view type) {
    // Non-blocking: opening a FIFO named like a sound would otherwise wait for
    // a writer for ever. Only regular files are served.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        send_text(res, 404, "not found", "text/plain");
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        send_text(res, 404, "not found", "text/plain");
        return;
    }
    const auto size = static_cast<size_t>(st.st_size);
    // A range that starts past the end cannot be served (a suffix range,
    // first == -1, can unless the file is empty). Many ranges, or ranges
    // that overlap, would make a small file a large answer: refused as well.
    size_t asked = 0;
    bool refuse = req.ranges.size() > kMaxRanges || (size == 0 && !req.ranges.empty());
    for (const auto& [first, last] : req.ranges) {
        if (first >= 0 && static_cast<size_t>(first) >= size) refuse = true;
        if (refuse) break;
        const size_t from = first < 0 ? size - std::min<size_t>(size, size_t(last)) : size_t(first);
        const size_t to = last < 0 || first < 0 ? size : std::min(size, size_t(last) + 1);
        asked += to > from ? to - from : 0;
    }
    if (refuse || asked > size) {
        ::close(fd);
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    if (size == 0) {
        ::close(fd);
        res.status = 200;
        res.set_header("Accept-Ranges", "bytes");
        send_empty(res, type);
        return;
    }
    auto file = std::shared_ptr<int>(new int(fd), [](int* p) {
        ::close(*p);
        delete p;
    });
    res.set_header("Accept-Ranges", "bytes");
    // Status left unset: the library answers 206 with the requested ranges.
    res.set_content_provider(
        size, std::string(type), [file](size_t offset, size_t length, httplib::DataSink& sink) {
            char buf[1 << 16];
            while (length > 0) {
                ssize_t n =
                    ::pread(*file, buf, std::min(length, sizeof buf), static_cast<off_t>(offset));
                if (n <= 0) return false;
                if (!sink.write(buf, static_cast<size_t>(n))) return false;
                offset += static_cast<size_t>(n);
                length -= static_cast<size_t>(n);
            }
            return true;
        });
}

void handle_asset_protocol(const httplib::Request& req, httplib::Response& res) {
    // Pages hold paths in their lossless text form (a file name need not be
    // UTF-8).
    std::string requested =
        path_from_text(req.matches.size() > 1 ? req.matches[1].str() : std::string());
    if (requested.empty() || requested.front() != '/') requested.insert(requested.begin(), '/');
    if (!asset_path_allowed(requested)) {
        send_text(res, 403, "outside the asset scope", "text/plain");
        return;
    }
    // The scope is about the file that is read: a link named "x.wav" that
    // points at another kind of file is refused as well.
    std::error_code ec;
    auto real = std::filesystem::canonical(requested, ec);
    if (ec) {
        send_text(res, 404, "not found", "text/plain");
        return;
    }
    if (!asset_path_allowed(real.string())) {
        send_text(res, 403, "outside the asset scope", "text/plain");
        return;
    }
    serve_file(req, res, real.string(), asset_content_type(real));
}

// "br" listed in Accept-Encoding without a zero quality.
bool accepts_brotli(const httplib::Request& req) {
    const std::string enc = req.get_header_value("Accept-Encoding");
    std::string_view rest = enc;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        auto trim = [](std::string_view v) {
            while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
            while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
            return v;
        };
        auto semi = item.find(';');
        if (trim(item.substr(0, semi)) != "br") continue;
        if (semi == std::string_view::npos) return true;
        std::string_view param = trim(item.substr(semi + 1));
        if (param.substr(0, 2) != "q=") return true;
        return param.substr(2).find_first_not_of("0.") != std::string_view::npos;
    }
    return false;
}

void handle_asset(const httplib::Request& req, httplib::Response& res) {
    auto& s = server();
    std::string key = req.path == "/" ? "/index.html" : req.path;
    std::optional<Asset> asset = s.config.assets ? s.config.assets(key) : std::nullopt;
    if (!asset) {
        send_text(res, 404, "not found", "text/plain");
        return;
    }
    if (is_page(req.path) && same_secret(req.get_param_value("s"), s.info.secret))
        res.set_header("Set-Cookie",
                       s.cookie_name + "=" + s.info.secret + "; Path=/; HttpOnly; SameSite=Strict");
    res.set_header("Content-Security-Policy", s.csp);
    res.set_header("X-Content-Type-Options", "nosniff");
    if (is_page(req.path)) res.set_header("Cache-Control", "no-store");
    const std::string type(asset_key_content_type(key));
    if (!asset->brotli) {
        send_text(res, 200, std::string(asset->bytes), type);
        return;
    }
    res.set_header("Vary", "Accept-Encoding");
    if (accepts_brotli(req)) {
        res.set_header("Content-Encoding", "br");
        auto bytes = asset->bytes;  // lives in the program image
        res.status = 200;
        res.set_content_provider(bytes.size(), type,
                                 [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
                                     return sink.write(bytes.data() + offset, length);
                                 });
        return;
    }
    std::shared_ptr<const std::string> plain;
    {
        std::lock_guard lock(s.cache_mu);
        auto it = s.decoded.find(key);
        if (it != s.decoded.end()) plain = it->second;
    }
    if (!plain) {
        auto r = brotli_decompress(asset->bytes);
        if (!r) {
            send_text(res, 500, r.error(), "text/plain");
            return;
        }
        plain = std::make_shared<const std::string>(std::move(*r));
        std::lock_guard lock(s.cache_mu);
        s.decoded.emplace(key, plain);
    }
    // Status left unset so byte ranges (seeking in packed sounds) apply.
    res.set_header("Accept-Ranges", "bytes");
    if (plain->empty()) {
        res.status = 200;
        return send_empty(res, type);
    }
    res.set_content_provider(plain->size(), type,
                             [plain](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(plain->data() + offset, length);
                             });
}

// webview.json: readable by the owner only, replaced atomically.
Status write_info_file(const std::filesystem::path& file, const PageServerInfo& info) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    const std::string text =
        json::dump(Json{{"port", info.port}, {"secret", info.secret}, {"pid", ::getpid()}});
    const std::string tmp = file.string() + ".tmp";
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(std::string(strerror(errno)) + " (os error " + std::to_string(errno) + ")");
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(std::string(strerror(e)) + " (os error " + std::to_string(e) + ")");
    }
    return {};
}

}  // namespace

std::string page_csp(std::string_view service_origin) {
    std::string svc = service_origin.empty() ? std::string() : " " + std::string(service_origin);
    return "default-src 'self'; "
           "script-src 'self' 'unsafe-inline'; "
           "style-src 'self' 'unsafe-inline'; "
           "img-src 'self' data: blob: asset:" +
           svc +
           "; "
           "media-src 'self' blob: asset:" +
           svc +
           " http://127.0.0.1:*; "
           "font-src 'self' data: asset:; "
           "connect-src 'self' ipc: asset:" +
           svc +
           " ws://localhost:3421 http://localhost:3421; "
           "object-src 'none'; "
           "base-uri 'self'; "
           "frame-src 'none'";
}

std::string csp_with_connect_source(std::string_view csp, std::string_view source) {
    std::string out(csp);
    auto at = out.find("connect-src");
    if (at == std::string::npos || source.empty()) return out;
    auto end = out.find(';', at);
    out.insert(end == std::string::npos ? out.size() : end, " " + std::string(source));
    return out;
}

Result<PageServerInfo> start_page_server(PageServerConfig config) {
    auto& s = server();
    std::lock_guard lock(s.mu);
    if (s.http) return fail("page server already running");

    PageServerInfo info;
    info.secret = random_secret();
    if (info.secret.empty()) return fail("page server: no random source");

    auto http = make_gated_server(config.limits);
    // Small replies must not wait for the peer's delayed ACK.
    http->set_tcp_nodelay(true);
    http->set_payload_max_length(64u << 20);
    http->set_pre_routing_handler(check_request);
    http->Post("/__ipc/invoke", handle_invoke);
    http->Post("/__ipc/emit", handle_emit);
    http->Get("/__ipc/events", handle_events);
    http->Get("/__ipc/socket", [](const httplib::Request&, httplib::Response& res) {
        send_json(res, server().socket_port ? 200 : 404, Json{{"port", server().socket_port}});
    });
    http->Get("/__asset/(.*)", handle_asset_protocol);
    http->Get(".*", handle_asset);

    int port = http->bind_to_any_port("127.0.0.1");
    if (port <= 0) return fail("page server: cannot listen on 127.0.0.1");
    info.port = static_cast<uint16_t>(port);

    s.config = std::move(config);
    s.info = info;
    s.csp =
        s.config.content_security_policy.empty() ? page_csp("") : s.config.content_security_policy;
    s.cookie_name = secret_cookie_name(info.port);
    s.stopping = false;
    // Calls on the pages' socket arrive on the command thread itself.
    auto loop = start_command_loop(PageSocketConfig{
        .page_port = info.port,
        .secret = info.secret,
        .invoke = run_invoke,
        .emit = [](std::string_view name, const Json& payload,
                   std::string_view sender) { route_page_event(name, payload, sender); },
        .limits = s.config.limits,
    });
    if (!loop) return fail(loop.error());
    s.socket_port = page_socket_port();
    if (s.socket_port) {
        const std::string p = std::to_string(s.socket_port);
        s.csp = csp_with_connect_source(s.csp, "ws://127.0.0.1:" + p + " ws://localhost:" + p);
    }
    {
        std::lock_guard cache(s.cache_mu);
        s.decoded.clear();
    }
    s.http = std::move(http);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    s.listener = std::thread([h = s.http.get(), ended] {
        h->listen_after_bind();
        *ended = true;
    });
    // A stop that comes before the accept loop runs would be lost and the
    // listener never end: return only once it runs.
    while (!s.http->is_running() && !*ended) std::this_thread::yield();
    {
        auto& l = live();
        std::lock_guard ll(l.mu);
        l.running = true;
        l.info = info;
    }
    install_event_sink();
    if (!s.config.info_file.empty()) {
        if (auto w = write_info_file(s.config.info_file, info); !w) {
            // Without the file no outside tool can reach the server, but the
            // windows still can: keep running. (No secret in this line.)
            std::fprintf(stderr, "page server: cannot write %s: %s\n", s.config.info_file.c_str(),
                         w.error().c_str());
        }
    }
    return info;
}

void stop_page_server() {
    auto& s = server();
    std::lock_guard lock(s.mu);
    if (!s.http) return;
    {
        auto& l = live();
        std::lock_guard ll(l.mu);
        l.running = false;
    }
    if (!s.config.info_file.empty()) {
        std::error_code ec;
        std::filesystem::remove(s.config.info_file, ec);
    }
    s.stopping = true;
    close_all_event_streams();
    stop_command_loop();
    s.http->stop();
    if (s.listener.joinable()) s.listener.join();
    s.http.reset();
    s.config = {};
}

std::string page_url(std::string_view page) {
    auto& l = live();
    std::lock_guard lock(l.mu);
    if (!l.running) return {};
    std::string p(page);
    if (!p.empty() && p.front() == '/') p.erase(0, 1);
    return "http://127.0.0.1:" + std::to_string(l.info.port) + "/" + p + "?s=" + l.info.secret;
}

void send_event(std::string_view name, const Json& payload, std::string_view target) {
    route_event(name, payload, target);
}

}  // namespace cv::webview
