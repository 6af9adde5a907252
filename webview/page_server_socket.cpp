#include "webview/page_server_socket.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/memory.h"
#include "webview/events.h"
#include "webview/page_server_auth.h"
#include "webview/reply.h"

namespace cv::webview {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

// The same ceiling as an HTTP body.
constexpr size_t kMaxMessage = 64u << 20;

struct Session;

// Everything of one running listener. Sessions and the acceptor are touched
// only on the socket thread; other threads reach it through io.
struct Hub {
    net::io_context io{1};
    // Keeps run() going while no socket work is pending.
    net::executor_work_guard<net::io_context::executor_type> busy = net::make_work_guard(io);
    tcp::acceptor acceptor{io};
    PageSocketConfig config;
    uint16_t port = 0;
    std::vector<std::weak_ptr<Session>> sessions;
};

struct Session {
    Session(Hub* h, std::weak_ptr<Hub> ref, tcp::socket socket)
        : hub(h), hub_ref(std::move(ref)), ws(std::move(socket)) {}
    Hub* hub;  // outlives the session: the session lives in hub->io's handlers
    std::weak_ptr<Hub> hub_ref;
    std::string peer;  // the address without the port
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    bool trusted = false;  // the handshake passed
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer handshake_buffer;
    http::request<http::string_body> request;
    beast::flat_buffer buffer;
    std::deque<std::string> out;
    bool writing = false;
    bool closed = false;
};

struct State {
    std::mutex mu;
    std::shared_ptr<Hub> hub;
    std::thread thread;
};
State& state() {
    static State s;
    return s;
}

void write_next(const std::shared_ptr<Session>& s) {
    s->writing = true;
    s->ws.async_write(net::buffer(s->out.front()), [s](error_code ec, size_t) {
        s->out.pop_front();
        if (ec) {
            s->closed = true;
            s->out.clear();
            s->writing = false;
            return;
        }
        if (s->out.empty())
            s->writing = false;
        else
            write_next(s);
    });
}

// On the socket thread.
void send(const std::shared_ptr<Session>& s, std::string text) {
    if (s->closed) return;
    s->out.push_back(std::move(text));
    if (!s->writing) write_next(s);
}

std::string reply_text(const Json& id, const Result<Json>& r) {
    return socket_reply(id, r);
}

// Answers once, from any thread; a reply to a closed page is dropped.
Responder make_responder(const std::shared_ptr<Session>& s, Json id) {
    auto hub = s->hub_ref.lock();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<Session> weak = s;
    return [hub, weak, id = std::move(id), answered](Result<Json> r) {
        if (!hub || answered->exchange(true)) return;
        std::string text = reply_text(id, r);
        if (text.size() >= kLargeWorkBytes) release_freed_memory_soon();
        // On the command thread (a sync command) the reply goes out at once.
        net::dispatch(hub->io, [weak, text = std::move(text)]() mutable {
            if (auto s = weak.lock()) send(s, std::move(text));
        });
    };
}

Json* member(Json& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string window_of(Json& body) {
    const Json* w = member(body, "window");
    return w && w->is_string() ? w->get<std::string>() : std::string("main");
}

void handle_message(const std::shared_ptr<Session>& s, std::string_view text) {
    auto body = json::parse(text);
    if (!body || !body->is_object()) {
        send(s, reply_text(nullptr, fail("bad request")));
        return;
    }
    Json* id_field = member(*body, "id");
    const Json id = id_field ? json::without_marks(std::move(*id_field)) : Json(nullptr);
    const auto& config = s->hub->config;
    if (const Json* cmd = member(*body, "cmd"); cmd && cmd->is_string()) {
        Json* args = member(*body, "args");
        Responder respond = make_responder(s, id);
        if (!config.invoke) {
            respond(fail("command " + cmd->get<std::string>() + " not found"));
            return;
        }
        // Moved, not copied: the arguments can be large.
        config.invoke(cmd->get<std::string>(), args ? std::move(*args) : Json(nullptr),
                      window_of(*body), std::move(respond));
        return;
    }
    if (const Json* ev = member(*body, "event");
        ev && ev->is_string() && is_valid_event_name(ev->get_ref<const std::string&>())) {
        Json* payload = member(*body, "payload");
        if (config.emit)
            config.emit(ev->get_ref<const std::string&>(),
                        payload ? json::without_marks(std::move(*payload)) : Json(nullptr),
                        window_of(*body));
        send(s, reply_text(id, Json(nullptr)));
        return;
    }
    send(s, reply_text(id, fail("bad request")));
}

void read_next(const std::shared_ptr<Session>& s) {
    s->ws.async_read(s->buffer, [s](error_code ec, size_t) {
        if (ec) {
            s->closed = true;
            return;
        }
        // A flat buffer is one block: parse the message where it lies.
        const auto data = s->buffer.data();
        handle_message(s, std::string_view(static_cast<const char*>(data.data()), data.size()));
        s->buffer.consume(s->buffer.size());
        read_next(s);
    });
}

std::string_view sv(beast::string_view v) {
    return {v.data(), v.size()};
}

// 0 when the handshake may proceed, else the HTTP status that refuses it.
unsigned refusal(const Hub& hub, const http::request<http::string_body>& req) {
    std::string_view target = sv(req.target());
    target = target.substr(0, target.find('?'));
    if (target != "/__ipc/ws") return 404;
    if (!host_is_local(sv(req[http::field::host]), hub.port)) return 403;
    if (req.find(http::field::origin) != req.end() &&
        !origin_is_pages(sv(req[http::field::origin]), hub.config.page_port))
        return 403;
    const std::string& secret = hub.config.secret;
    if (same_secret(sv(req["X-CV-Secret"]), secret)) return 0;
    const std::string cookie = secret_cookie_name(hub.config.page_port);
    for (auto [it, end] = req.equal_range(http::field::cookie); it != end; ++it)
        if (same_secret(cookie_in_header(sv(it->value()), cookie), secret)) return 0;
    return 401;
}

void refuse_upgrade(const std::shared_ptr<Session>& s, unsigned status) {
    auto res = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(status), s->request.version());
    res->set(http::field::content_type, "text/plain");
    res->keep_alive(false);
    res->body() = status == 401 ? "unauthorized" : status == 404 ? "not found" : "forbidden";
    res->prepare_payload();
    http::async_write(s->ws.next_layer(), *res, [s, res](error_code, size_t) {
        error_code ignored;
        beast::get_lowest_layer(s->ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        s->closed = true;
    });
}

void read_handshake(const std::shared_ptr<Session>& s) {
    beast::get_lowest_layer(s->ws).expires_after(s->hub->config.limits.head_timeout);
    http::async_read(s->ws.next_layer(), s->handshake_buffer, s->request,
                     [s](error_code ec, size_t) {
                         if (ec) {
                             s->closed = true;
                             return;
                         }
                         if (!websocket::is_upgrade(s->request)) return refuse_upgrade(s, 400);
                         if (unsigned status = refusal(*s->hub, s->request))
                             return refuse_upgrade(s, status);
                         s->trusted = true;
                         beast::get_lowest_layer(s->ws).expires_never();
                         // A page may stay idle for hours between calls; the socket closes
                         // only with the page or the program.
                         websocket::stream_base::timeout timeouts{};
                         timeouts.handshake_timeout = std::chrono::seconds(30);
                         timeouts.idle_timeout = websocket::stream_base::none();
                         timeouts.keep_alive_pings = false;
                         s->ws.set_option(timeouts);
                         s->ws.read_message_max(kMaxMessage);
                         s->ws.text(true);
                         s->ws.async_accept(s->request, [s](error_code ec) {
                             s->request = {};
                             s->handshake_buffer.clear();
                             if (ec) {
                                 s->closed = true;
                                 return;
                             }
                             read_next(s);
                         });
                     });
}

void close_session(Session& s) {
    s.closed = true;
    beast::get_lowest_layer(s.ws).close();
}

// Over a cap, the oldest connection still before its handshake goes: a page
// sends its upgrade at once, a peer holding descriptors does not.
void limit_unknown(Hub& h, const std::string& peer) {
    const auto& limits = h.config.limits;
    for (;;) {
        size_t all = 0, same = 0;
        std::shared_ptr<Session> oldest_all, oldest_same;
        for (const auto& w : h.sessions) {
            auto s = w.lock();
            if (!s || s->closed || s->trusted) continue;
            ++all;
            if (!oldest_all || s->since < oldest_all->since) oldest_all = s;
            if (s->peer == peer) {
                ++same;
                if (!oldest_same || s->since < oldest_same->since) oldest_same = s;
            }
        }
        if (same > limits.max_unknown_per_peer)
            close_session(*oldest_same);
        else if (all > limits.max_unknown)
            close_session(*oldest_all);
        else
            return;
    }
}

void accept_next(const std::shared_ptr<Hub>& hub) {
    std::weak_ptr<Hub> ref = hub;
    Hub* h = hub.get();
    h->acceptor.async_accept([h, ref](error_code ec, tcp::socket socket) {
        if (!h->acceptor.is_open()) return;
        if (!ec) {
            error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            error_code no_peer;
            const auto remote = socket.remote_endpoint(no_peer);
            auto s = std::make_shared<Session>(h, ref, std::move(socket));
            if (!no_peer) s->peer = remote.address().to_string();
            std::erase_if(h->sessions, [](const std::weak_ptr<Session>& w) { return w.expired(); });
            h->sessions.push_back(s);
            read_handshake(s);
            limit_unknown(*h, s->peer);
        } else if (ec != net::error::operation_aborted) {
            // Out of descriptors and the like: try again a little later
            // rather than spin on an error that repeats at once.
            auto timer = std::make_shared<net::steady_timer>(h->io, std::chrono::milliseconds(100));
            timer->async_wait([timer, ref](error_code) {
                if (auto hub = ref.lock(); hub && hub->acceptor.is_open()) accept_next(hub);
            });
            return;
        }
        if (auto hub = ref.lock()) accept_next(hub);
    });
}

}  // namespace

Status start_command_loop(PageSocketConfig config) {
    auto& st = state();
    std::lock_guard lock(st.mu);
    if (st.hub) return fail("command loop already running");
    auto hub = std::make_shared<Hub>();
    hub->config = std::move(config);
    error_code ec;
    const tcp::endpoint where(net::ip::make_address_v4("127.0.0.1"), 0);
    hub->acceptor.open(where.protocol(), ec);
    if (!ec) hub->acceptor.bind(where, ec);
    if (!ec) hub->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        // The pages fall back to HTTP; commands still run here.
        std::fprintf(stderr, "page socket: cannot listen on 127.0.0.1: %s\n", ec.message().c_str());
        error_code ignored;
        hub->acceptor.close(ignored);
    } else {
        hub->port = hub->acceptor.local_endpoint().port();
        accept_next(hub);
    }
    st.hub = hub;
    st.thread = std::thread([hub] {
        install_thread_signal_stack();
        hub->io.run();
    });
    return {};
}

uint16_t page_socket_port() {
    auto& st = state();
    std::lock_guard lock(st.mu);
    return st.hub ? st.hub->port : 0;
}

bool post_command_job(std::function<void()> job) {
    auto& st = state();
    std::lock_guard lock(st.mu);
    if (!st.hub) return false;
    net::post(st.hub->io, std::move(job));
    return true;
}

void stop_command_loop() {
    auto& st = state();
    std::lock_guard lock(st.mu);
    if (!st.hub) return;
    Hub* h = st.hub.get();
    net::post(h->io, [h] {
        error_code ignored;
        h->acceptor.close(ignored);
        for (auto& w : h->sessions)
            if (auto s = w.lock()) {
                s->closed = true;
                beast::get_lowest_layer(s->ws).socket().close(ignored);
            }
        h->io.stop();
    });
    if (st.thread.joinable()) st.thread.join();
    // Responders still held by running commands keep the hub until they end;
    // what they post then is never run.
    st.hub.reset();
}

}  // namespace cv::webview
