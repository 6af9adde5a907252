// The floor of the socket invoke benchmark: the least a WebSocket peer can
// be. A Boost.Beast server on 127.0.0.1 that sends every message back as it
// came, one thread per connection; a plain GET answers an empty page, so
// the browser measures from a page of the echo's own origin. Prints
// "port N" and serves until its standard input closes.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <thread>
#include <utility>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

void serve(tcp::socket socket) {
    try {
        socket.set_option(tcp::no_delay(true));
        beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> req;
            http::read(socket, buffer, req);
            if (websocket::is_upgrade(req)) {
                websocket::stream<tcp::socket> ws(std::move(socket));
                ws.accept(req);
                beast::flat_buffer frames;
                for (;;) {
                    ws.read(frames);
                    ws.text(ws.got_text());
                    ws.write(frames.data());
                    frames.consume(frames.size());
                }
            }
            http::response<http::string_body> res{http::status::ok, req.version()};
            res.set(http::field::content_type, "text/html");
            res.keep_alive(req.keep_alive());
            res.body() = "<!doctype html><title>echo</title>";
            res.prepare_payload();
            http::write(socket, res);
            if (!req.keep_alive()) return;
        }
    } catch (const std::exception&) {
        // the browser closed the connection
    }
}

}  // namespace

int main() {
    net::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    std::printf("port %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
    std::fflush(stdout);
    std::thread([] {
        while (std::getchar() != EOF) {
        }
        std::_Exit(0);
    }).detach();
    for (;;) {
        tcp::socket socket(io);
        acceptor.accept(socket);
        std::thread(serve, std::move(socket)).detach();
    }
}
