#include "webview/page_server.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/json_writer.h"
#include "core/test_fixtures.h"
#include "webview/asset_map.h"
#include "webview/asset_protocol.h"
#include "webview/events.h"

namespace cv::webview {
namespace {

namespace fs = std::filesystem;

std::string brotli(std::string_view plain) {
    size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

const std::string kIndex = "<!doctype html><title>Corvanta</title>";
const std::string kBundle = "console.log('main');";

class PageServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("cv_page_server_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        packed_ = {{"/index.html", brotli(kIndex)},
                   {"/quick.html", brotli("<title>quick</title>")},
                   {"/assets/main-abc123.js", brotli(kBundle)}};
        PageServerConfig config;
        config.assets = [this](std::string_view key) -> std::optional<Asset> {
            for (auto& [k, v] : packed_)
                if (k == key) return Asset{v, true};
            return std::nullopt;
        };
        config.invoke = [this](std::string cmd, Json args, std::string window, Responder respond) {
            ++calls_;
            if (cmd == "echo") {
                respond(Json{{"args", args}, {"window", window}});
            } else if (cmd == "later") {
                std::thread([respond] { respond(Json("done")); }).detach();
            } else if (cmd == "thread") {
                std::ostringstream id;
                id << std::this_thread::get_id();
                respond(Json(id.str()));
            } else if (cmd == "throws") {
                throw std::runtime_error("handler threw");
            } else if (cmd == "written") {
                respond(json::written(std::vector<std::string>{"a", "b\"c\xff"}));
            } else if (cmd == "written_large") {
                respond(json::written(large_list()));
            } else if (cmd == "twice") {
                respond(Json(1));
                respond(Json(2));
            } else {
                respond(fail("command " + cmd + " not found"));
            }
        };
        config.info_file = dir_ / "webview.json";
        config.limits = limits();
        auto info = start_page_server(std::move(config));
        ASSERT_TRUE(info) << info.error();
        info_ = *info;
    }
    void TearDown() override {
        stop_page_server();
        fs::remove_all(dir_);
    }

    virtual ConnectionLimits limits() const { return {}; }

    // A reply of some megabytes, written as text.
    static std::vector<std::string> large_list() {
        std::vector<std::string> out;
        for (int i = 0; i < 200'000; ++i) out.push_back("/Звуки/" + std::to_string(i) + ".wav");
        return out;
    }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", info_.port);
        c.set_decompress(false);
        c.set_read_timeout(std::chrono::seconds(60));
        return c;
    }
    httplib::Headers with_secret(httplib::Headers h = {}) {
        h.emplace("X-CV-Secret", info_.secret);
        return h;
    }
    httplib::Result invoke(const Json& body) {
        return client().Post("/__ipc/invoke", with_secret(), json::dump(body), "application/json");
    }

    uint16_t socket_port() {
        auto res = client().Get("/__ipc/socket", with_secret());
        if (!res || res->status != 200) return 0;
        auto v = json::parse(res->body);
        return v ? (*v)["port"].get<uint16_t>() : 0;
    }
    // The default policy with the pages' socket allowed.
    std::string served_csp() {
        const std::string p = std::to_string(socket_port());
        return csp_with_connect_source(page_csp(""),
                                       "ws://127.0.0.1:" + p + " ws://localhost:" + p);
    }

    fs::path dir_;
    std::vector<std::pair<std::string, std::string>> packed_;
    PageServerInfo info_;
    std::atomic<int> calls_{0};
};

TEST(PagePolicy, DirectivesOfThePagesWithTheServiceAndSocketOrigins) {
    const std::string csp =
        csp_with_connect_source(page_csp("https://api.example"), "ws://127.0.0.1:5");
    std::vector<std::string> directives;
    for (size_t at = 0; at < csp.size();) {
        size_t end = csp.find("; ", at);
        directives.push_back(
            csp.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? csp.size() : end + 2;
    }
    EXPECT_EQ(directives,
              (std::vector<std::string>{
                  "default-src 'self'",
                  "script-src 'self' 'unsafe-inline'",
                  "style-src 'self' 'unsafe-inline'",
                  "img-src 'self' data: blob: asset: https://api.example",
                  "media-src 'self' blob: asset: https://api.example http://127.0.0.1:*",
                  "font-src 'self' data: asset:",
                  "connect-src 'self' ipc: asset: https://api.example ws://localhost:3421 "
                  "http://localhost:3421 ws://127.0.0.1:5",
                  "object-src 'none'",
                  "base-uri 'self'",
                  "frame-src 'none'",
              }));
    struct Case {
        std::string csp, source, want;
    };
    const std::vector<Case> cases = {
        {"default-src 'self'", "ws://x", "default-src 'self'"},  // nothing to widen
        {"connect-src 'self'", "ws://x", "connect-src 'self' ws://x"},
        {"connect-src 'self'; frame-src 'none'", "ws://x",
         "connect-src 'self' ws://x; frame-src 'none'"},
        {"connect-src 'self'", "", "connect-src 'self'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(csp_with_connect_source(c.csp, c.source), c.want) << c.csp;
}

TEST_F(PageServerTest, RefusesRequestsWithoutSecretOrFromForeignHostsAndRunsNothing) {
    const std::string port = std::to_string(info_.port);
    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"no secret", {}, 401},
        {"wrong secret", {{"X-CV-Secret", std::string(info_.secret.size(), 'a')}}, 401},
        {"wrong cookie", {{"Cookie", "cv_s_" + port + "=nope"}}, 401},
        {"cookie of another port", {{"Cookie", "cv_s_1=" + info_.secret}}, 401},
        {"foreign host", {{"X-CV-Secret", info_.secret}, {"Host", "evil.example:" + port}}, 403},
        {"host with other port", {{"X-CV-Secret", info_.secret}, {"Host", "127.0.0.1:1"}}, 403},
        {"foreign origin", {{"X-CV-Secret", info_.secret}, {"Origin", "http://evil.example"}}, 403},
        {"null origin", {{"X-CV-Secret", info_.secret}, {"Origin", "null"}}, 403},
        {"secret header", {{"X-CV-Secret", info_.secret}}, 200},
        {"own origin",
         {{"X-CV-Secret", info_.secret}, {"Origin", "http://127.0.0.1:" + port}},
         200},
        {"localhost", {{"X-CV-Secret", info_.secret}, {"Host", "localhost:" + port}}, 200},
        {"cookie", {{"Cookie", "a=b; cv_s_" + port + "=" + info_.secret}}, 200},
    };
    const std::string body = json::dump(Json{{"cmd", "echo"}, {"args", Json::object()}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = calls_;
        auto cli = client();
        auto invoke = cli.Post("/__ipc/invoke", c.headers, body, "application/json");
        ASSERT_TRUE(invoke);
        EXPECT_EQ(invoke->status, c.status);
        EXPECT_EQ(calls_ - before, c.status == 200 ? 1 : 0);
        auto emit = cli.Post("/__ipc/emit", c.headers, R"({"event":"quick-x","window":"main"})",
                             "application/json");
        ASSERT_TRUE(emit);
        EXPECT_EQ(emit->status, c.status);
        auto asset = cli.Get("/assets/main-abc123.js", c.headers);
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->status, c.status);
    }
    // The query secret opens a page (and sets the cookie) but never a POST.
    auto post = client().Post("/__ipc/invoke?s=" + info_.secret, body, "application/json");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 401);
    // Nor any other route: only the pages take it.
    { std::ofstream(dir_ / "a.wav", std::ios::binary) << "RIFF"; }
    struct Route {
        std::string target;
        int status;
    };
    const std::vector<Route> routes = {
        {"/index.html", 200},
        {"/quick.html", 200},
        {"/", 200},
        {"/assets/main-abc123.js", 401},
        {"/__ipc/socket", 401},
        {asset_address((dir_ / "a.wav").string()), 401},
    };
    for (const auto& r : routes) {
        SCOPED_TRACE(r.target);
        auto res = client().Get(r.target + "?s=" + info_.secret);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, r.status);
    }
}

TEST_F(PageServerTest, PageAddressSetsAnHttpOnlyStrictCookie) {
    const std::string url = page_url("index.html");
    ASSERT_EQ(url,
              "http://127.0.0.1:" + std::to_string(info_.port) + "/index.html?s=" + info_.secret);
    auto res = client().Get("/index.html?s=" + info_.secret);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const std::string cookie = res->get_header_value("Set-Cookie");
    EXPECT_EQ(cookie, "cv_s_" + std::to_string(info_.port) + "=" + info_.secret +
                          "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(res->body, kIndex);
}

TEST_F(PageServerTest, InfoFileIsOwnerOnlyAndRemovedAtStop) {
    const fs::path file = dir_ / "webview.json";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto v = json::parse(cv::testing::read_text(file));
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["port"], info_.port);
    EXPECT_EQ((*v)["secret"], info_.secret);
    EXPECT_EQ((*v)["pid"], ::getpid());
    EXPECT_EQ(info_.secret.size(), 64u);
    stop_page_server();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(page_url("index.html"), "");
}

TEST_F(PageServerTest, AStaleInfoFileOfADeadRunIsReplacedAtStart) {
    stop_page_server();
    pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const fs::path file = dir_ / "webview.json";
    { std::ofstream(file) << json::dump(Json{{"port", 1}, {"secret", "old"}, {"pid", dead}}); }
    PageServerConfig config;
    config.info_file = file;
    auto info = start_page_server(std::move(config));
    ASSERT_TRUE(info) << info.error();
    info_ = *info;
    std::ifstream in(file);
    auto v = json::parse(std::string((std::istreambuf_iterator<char>(in)), {}));
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["pid"], ::getpid());
    EXPECT_EQ((*v)["port"], info_.port);
    EXPECT_EQ((*v)["secret"], info_.secret);
}

TEST_F(PageServerTest, InvokeAnswersValueOrErrorExactlyOnce) {
    struct Case {
        Json body;
        int status;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {Json{{"cmd", "echo"}, {"args", {{"a", 1}}}, {"window", "quick"}}, 200,
         R"({"ok":true,"value":{"args":{"a":1},"window":"quick"}})"},
        {Json{{"cmd", "echo"}}, 200, R"({"ok":true,"value":{"args":null,"window":"main"}})"},
        {Json{{"cmd", "later"}}, 200, R"({"ok":true,"value":"done"})"},
        {Json{{"cmd", "twice"}}, 200, R"({"ok":true,"value":1})"},
        // Text written for the reply goes out inside the same frame.
        {Json{{"cmd", "written"}}, 200, "{\"ok\":true,\"value\":[\"a\",\"b\\\"c\xEF\xBF\xBD\"]}"},
        {Json{{"cmd", "written_large"}}, 200,
         R"({"ok":true,"value":)" + json::dump(json::to_json(large_list())) + "}"},
        {Json{{"cmd", "Echo"}}, 200, R"({"ok":false,"error":"command Echo not found"})"},
        {Json{{"cmd", "throws"}}, 200, R"({"ok":false,"error":"handler threw"})"},
        {Json{{"args", Json::object()}}, 400, R"({"ok":false,"error":"bad request"})"},
        {Json{{"cmd", 5}}, 400, R"({"ok":false,"error":"bad request"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json::dump(c.body));
        auto res = invoke(c.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.reply);
    }
    auto broken = client().Post("/__ipc/invoke", with_secret(), "{not json", "application/json");
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 400);
}

TEST_F(PageServerTest, AssetsByExactKeyWithPolicyAndTypes) {
    struct Case {
        std::string path;
        int status;
        std::string body;
        std::string type;
    };
    const std::vector<Case> cases = {
        {"/index.html", 200, kIndex, "text/html; charset=utf-8"},
        {"/", 200, kIndex, "text/html; charset=utf-8"},
        {"/assets/main-abc123.js", 200, kBundle, "text/javascript; charset=utf-8"},
        {"/assets/main-abc123.js?v=1", 200, kBundle, "text/javascript; charset=utf-8"},
        {"/assets/MAIN-abc123.js", 404, "not found", "text/plain"},
        {"/assets/main-abc123.js/", 404, "not found", "text/plain"},
        {"/nothing.png", 404, "not found", "text/plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        for (int round = 0; round < 2; ++round) {  // the second answer comes from the cache
            auto res = client().Get(c.path, with_secret({{"Accept-Encoding", "gzip, deflate"}}));
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, c.status);
            EXPECT_EQ(res->body, c.body);
            EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
            EXPECT_FALSE(res->has_header("Content-Encoding"));
            if (c.status == 200) {
                EXPECT_EQ(res->get_header_value("Content-Security-Policy"), served_csp());
            }
        }
    }
}

TEST_F(PageServerTest, BrotliGoesOutAsStoredToClientsThatAcceptIt) {
    auto res =
        client().Get("/assets/main-abc123.js", with_secret({{"Accept-Encoding", "gzip, br"}}));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Encoding"), "br");
    EXPECT_EQ(res->body, packed_[2].second);
    auto refused =
        client().Get("/assets/main-abc123.js", with_secret({{"Accept-Encoding", "br;q=0"}}));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->body, kBundle);
}

TEST_F(PageServerTest, AssetProtocolServesOnlyScopedFilesWithRanges) {
    const fs::path wav = dir_ / "Drum Hit.WAV";
    const fs::path txt = dir_ / "notes.txt";
    const fs::path disguised = dir_ / "secret.wav";
    { std::ofstream(wav, std::ios::binary) << "RIFF0123456789"; }
    { std::ofstream(txt) << "private"; }
    fs::create_symlink(txt, disguised);
    std::string many_ranges = "bytes=0-11";
    for (int i = 1; i < 500; ++i) many_ranges += ",0-11";

    struct Case {
        const char* what;
        std::string address;
        httplib::Headers extra;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"upper-case sound", asset_address(wav.string()), {}, 200, "RIFF0123456789"},
        {"unencoded path", "/__asset" + wav.string(), {}, 200, "RIFF0123456789"},
        {"text file", asset_address(txt.string()), {}, 403, "outside the asset scope"},
        {"link to a text file",
         asset_address(disguised.string()),
         {},
         403,
         "outside the asset scope"},
        {"missing sound", asset_address((dir_ / "none.wav").string()), {}, 404, "not found"},
        {"folder named like a sound",
         asset_address((dir_ / "x.wav").string()),
         {},
         404,
         "not found"},
        {"byte range", asset_address(wav.string()), {{"Range", "bytes=4-7"}}, 206, "0123"},
        {"suffix range", asset_address(wav.string()), {{"Range", "bytes=-3"}}, 206, "789"},
        {"range past the end", asset_address(wav.string()), {{"Range", "bytes=99-"}}, 416, ""},
        {"500 ranges on 14 bytes", asset_address(wav.string()), {{"Range", many_ranges}}, 416, ""},
        {"overlapping ranges",
         asset_address(wav.string()),
         {{"Range", "bytes=0-13,0-13"}},
         416,
         ""},
        {"pipe named like a sound",
         asset_address((dir_ / "pipe.wav").string()),
         {},
         404,
         "not found"},
    };
    fs::create_directories(dir_ / "x.wav");
    ASSERT_EQ(::mkfifo((dir_ / "pipe.wav").c_str(), 0600), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto res = client().Get(c.address, with_secret(c.extra));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.body);
        if (c.status == 200) {
            EXPECT_EQ(res->get_header_value("Content-Type"), "audio/wav");
            EXPECT_EQ(res->get_header_value("Accept-Ranges"), "bytes");
        }
    }
    // A few ranges that do not overlap are still served, in parts.
    auto parts =
        client().Get(asset_address(wav.string()), with_secret({{"Range", "bytes=0-1,4-5"}}));
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->status, 206);
    EXPECT_NE(parts->body.find("\r\n\r\nRI\r\n"), std::string::npos) << parts->body;
    EXPECT_NE(parts->body.find("\r\n\r\n01\r\n"), std::string::npos) << parts->body;
}

// A sound of some megabytes goes out byte for byte, in its exact length and
// never compressed on the way, though the client accepts gzip and br; ranges
// that cross the server's read pieces come back whole.
TEST_F(PageServerTest, ALargeSoundGoesOutWholeAndUncompressed) {
    const fs::path wav = dir_ / "long take.wav";
    std::string bytes(3 * 1024 * 1024 + 7, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 65536);
    { std::ofstream(wav, std::ios::binary) << bytes; }
    const std::string size = std::to_string(bytes.size());

    struct Case {
        const char* what;
        std::string range;
        int status;
        size_t from, length;
    };
    const std::vector<Case> cases = {
        {"whole file", "", 200, 0, bytes.size()},
        {"across a piece boundary", "bytes=65530-200000", 206, 65530, 200000 - 65530 + 1},
        {"from the middle to the end", "bytes=1000001-", 206, 1000001, bytes.size() - 1000001},
        {"the last bytes", "bytes=-100000", 206, bytes.size() - 100000, 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        httplib::Headers h = {{"Accept-Encoding", "gzip, deflate, br"}};
        if (!c.range.empty()) h.emplace("Range", c.range);
        auto res = client().Get(asset_address(wav.string()), with_secret(h));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_FALSE(res->has_header("Content-Encoding"));
        EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(c.length));
        ASSERT_EQ(res->body.size(), c.length);
        EXPECT_TRUE(res->body == std::string_view(bytes).substr(c.from, c.length));
        if (c.status == 206) {
            EXPECT_EQ(res->get_header_value("Content-Range"),
                      "bytes " + std::to_string(c.from) + "-" +
                          std::to_string(c.from + c.length - 1) + "/" + size);
        }
    }
}

// Reads one event stream until a frame carries `stop_marker`, or the stream ends.
std::vector<std::string> read_events(uint16_t port, const std::string& secret,
                                     const std::string& window, std::atomic<bool>& connected,
                                     const std::string& stop_marker) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(std::chrono::seconds(120));
    std::vector<std::string> frames;
    std::string buffer;
    c.Get("/__ipc/events?window=" + window, {{"X-CV-Secret", secret}},
          [&](const char* data, size_t len) {
              buffer.append(data, len);
              size_t end;
              while ((end = buffer.find("\n\n")) != std::string::npos) {
                  std::string frame = buffer.substr(0, end);
                  buffer.erase(0, end + 2);
                  if (frame.find("connected") != std::string::npos) connected = true;
                  if (frame.rfind("event: ", 0) == 0) frames.push_back(frame);
                  if (frame.find(stop_marker) != std::string::npos) return false;
              }
              return true;
          });
    connected = true;  // also when the stream could not be opened: the caller goes on and fails
    return frames;
}

TEST_F(PageServerTest, EventStreamsFollowTheRoutingRules) {
    std::atomic<bool> main_up{false}, quick_up{false};
    std::vector<std::string> main_frames, quick_frames;
    std::thread main_reader(
        [&] { main_frames = read_events(info_.port, info_.secret, "main", main_up, "\"end\""); });
    std::thread quick_reader([&] {
        quick_frames = read_events(info_.port, info_.secret, "quick", quick_up, "\"end\"");
    });
    while (!main_up || !quick_up) std::this_thread::yield();

    send_event("quick-open", nullptr, "");
    auto emit = client().Post("/__ipc/emit", with_secret(),
                              R"({"event":"quick-query","payload":{"q":"rain"},"window":"quick"})",
                              "application/json");
    ASSERT_TRUE(emit);
    EXPECT_EQ(emit->status, 200);
    auto bad = client().Post("/__ipc/emit", with_secret(),
                             R"({"event":"a\nevent: b","window":"quick"})", "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    send_event("modules-progress", Json{{"running", true}}, "");
    send_event("bye", "end", "");

    main_reader.join();
    quick_reader.join();
    EXPECT_EQ(main_frames, (std::vector<std::string>{
                               "event: quick-query\ndata: {\"q\":\"rain\"}",
                               "event: modules-progress\ndata: {\"running\":true}",
                               "event: bye\ndata: \"end\"",
                           }));
    EXPECT_EQ(quick_frames, (std::vector<std::string>{
                                "event: quick-open\ndata: null",
                                "event: modules-progress\ndata: {\"running\":true}",
                                "event: bye\ndata: \"end\"",
                            }));
}

// ---- the pages' socket ----------------------------------------------------

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

struct SocketClient {
    net::io_context io;
    websocket::stream<tcp::socket> ws{io};

    // 101 when the socket opened, else the status of the refusal.
    unsigned connect(uint16_t port, const httplib::Headers& headers, std::string host = "",
                     std::string target = "/__ipc/ws") {
        if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
        const unsigned status = upgrade_status(port, headers, host, target);
        if (status != 101) return status;
        ws.next_layer().connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
        // A reply that never comes fails the test instead of hanging it.
        timeval tv{60, 0};
        ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
            for (const auto& [k, v] : headers) req.set(k, v);
        }));
        boost::system::error_code ec;
        ws.handshake(host, target, ec);
        return ec ? 0 : 101;
    }
    // The status the server answers a raw upgrade request with.
    unsigned upgrade_status(uint16_t port, const httplib::Headers& headers, const std::string& host,
                            const std::string& target) {
        namespace http = beast::http;
        tcp::socket sock(io);
        sock.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
        timeval tv{60, 0};  // a server that never answers fails the test
        ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        http::request<http::empty_body> req{http::verb::get, target, 11};
        req.set(http::field::host, host);
        req.set(http::field::connection, "Upgrade");
        req.set(http::field::upgrade, "websocket");
        req.set(http::field::sec_websocket_version, "13");
        req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
        for (const auto& [k, v] : headers) req.set(k, v);
        http::write(sock, req);
        beast::flat_buffer buf;
        http::response<http::string_body> res;
        boost::system::error_code ec;
        http::read(sock, buf, res, ec);
        return res.result_int();
    }
    void send(const Json& message) { ws.write(net::buffer(json::dump(message))); }
    Json receive() {
        beast::flat_buffer buf;
        boost::system::error_code ec;
        ws.read(buf, ec);
        if (ec) return Json("read failed: " + ec.message());
        auto v = json::parse(beast::buffers_to_string(buf.data()));
        return v ? *v : Json("unparsable");
    }
};

TEST_F(PageServerTest, SocketHandshakePassesTheSameChecksAndRefusalRunsNothing) {
    const uint16_t port = socket_port();
    ASSERT_NE(port, 0);
    const std::string page = std::to_string(info_.port);
    const std::string own = "127.0.0.1:" + std::to_string(port);
    struct Case {
        const char* what;
        httplib::Headers headers;
        std::string host;
        std::string target;
        unsigned status;
    };
    const std::vector<Case> cases = {
        {"no secret", {}, own, "/__ipc/ws", 401},
        {"wrong cookie", {{"Cookie", "cv_s_" + page + "=nope"}}, own, "/__ipc/ws", 401},
        {"cookie of the socket's port",
         {{"Cookie", "cv_s_" + std::to_string(port) + "=" + info_.secret}},
         own,
         "/__ipc/ws",
         401},
        {"foreign host",
         {{"X-CV-Secret", info_.secret}},
         "evil.example:" + std::to_string(port),
         "/__ipc/ws",
         403},
        {"host of the page server",
         {{"X-CV-Secret", info_.secret}},
         "127.0.0.1:" + page,
         "/__ipc/ws",
         403},
        {"foreign origin",
         {{"X-CV-Secret", info_.secret}, {"Origin", "http://evil.example"}},
         own,
         "/__ipc/ws",
         403},
        {"origin of the socket itself",
         {{"X-CV-Secret", info_.secret}, {"Origin", "http://" + own}},
         own,
         "/__ipc/ws",
         403},
        {"other path", {{"X-CV-Secret", info_.secret}}, own, "/__ipc/events", 404},
        {"secret header", {{"X-CV-Secret", info_.secret}}, own, "/__ipc/ws", 101},
        {"page cookie and origin",
         {{"Cookie", "a=b; cv_s_" + page + "=" + info_.secret},
          {"Origin", "http://127.0.0.1:" + page}},
         own,
         "/__ipc/ws",
         101},
        {"localhost",
         {{"X-CV-Secret", info_.secret}, {"Origin", "http://localhost:" + page}},
         "localhost:" + std::to_string(port),
         "/__ipc/ws",
         101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SocketClient client;
        EXPECT_EQ(client.connect(port, c.headers, c.host, c.target), c.status);
        if (c.status != 101) continue;
        const int before = calls_;
        client.send(Json{{"id", 1}, {"cmd", "echo"}});
        EXPECT_EQ(json::dump(client.receive()),
                  R"({"id":1,"ok":true,"value":{"args":null,"window":"main"}})");
        EXPECT_EQ(calls_ - before, 1);
    }
    EXPECT_EQ(calls_, 3);  // only the accepted handshakes ran anything
}

TEST_F(PageServerTest, SocketAnswersEachCallOnceInTheOrderTheAnswersCome) {
    SocketClient client;
    ASSERT_EQ(client.connect(socket_port(), with_secret()), 101u);
    struct Case {
        Json message;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {Json{{"id", 1}, {"cmd", "echo"}, {"args", {{"a", 1}}}, {"window", "quick"}},
         R"({"id":1,"ok":true,"value":{"args":{"a":1},"window":"quick"}})"},
        {Json{{"id", 2}, {"cmd", "Echo"}},
         R"({"id":2,"ok":false,"error":"command Echo not found"})"},
        {Json{{"id", 3}, {"cmd", "later"}}, R"({"id":3,"ok":true,"value":"done"})"},
        {Json{{"id", 4}, {"cmd", "twice"}}, R"({"id":4,"ok":true,"value":1})"},
        {Json{{"id", 8}, {"cmd", "throws"}}, R"({"id":8,"ok":false,"error":"handler threw"})"},
        // The second answer of "twice" must not show up as the reply to the next call.
        {Json{{"id", 5}, {"cmd", "echo"}},
         R"({"id":5,"ok":true,"value":{"args":null,"window":"main"}})"},
        {Json{{"id", 6}, {"cmd", 5}}, R"({"id":6,"ok":false,"error":"bad request"})"},
        {Json{{"id", 7}, {"event", "a\nevent: b"}}, R"({"id":7,"ok":false,"error":"bad request"})"},
        {Json::array({1, 2}), R"({"id":null,"ok":false,"error":"bad request"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json::dump(c.message));
        client.send(c.message);
        EXPECT_EQ(json::dump(client.receive()), c.reply);
    }
    client.ws.write(net::buffer(std::string("{not json")));
    EXPECT_EQ(json::dump(client.receive()), R"({"id":null,"ok":false,"error":"bad request"})");
}

TEST_F(PageServerTest, SocketAndHttpCallsRunOnTheOneCommandThread) {
    SocketClient client;
    ASSERT_EQ(client.connect(socket_port(), with_secret()), 101u);
    client.send(Json{{"id", 1}, {"cmd", "thread"}});
    const Json over_socket = client.receive();
    auto over_http = invoke(Json{{"cmd", "thread"}});
    ASSERT_TRUE(over_http);
    auto reply = json::parse(over_http->body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(over_socket["value"], (*reply)["value"]);
}

TEST_F(PageServerTest, PageEventsOverTheSocketReachEveryWindowButTheSender) {
    auto main = open_event_stream("main");
    auto quick = open_event_stream("quick");
    SocketClient client;
    ASSERT_EQ(client.connect(socket_port(), with_secret()), 101u);
    client.send(Json{
        {"id", 9}, {"event", "quick-query"}, {"payload", {{"q", "rain"}}}, {"window", "quick"}});
    EXPECT_EQ(json::dump(client.receive()), R"({"id":9,"ok":true,"value":null})");
    auto frame = next_event_frame(*main, std::chrono::seconds(60));
    EXPECT_EQ(frame.value_or(""), "event: quick-query\ndata: {\"q\":\"rain\"}\n\n");
    EXPECT_FALSE(next_event_frame(*quick, std::chrono::milliseconds(0)));
    close_event_stream(main);
    close_event_stream(quick);
}

TEST_F(PageServerTest, StopClosesOpenSocketsAndPendingCalls) {
    SocketClient client;
    ASSERT_EQ(client.connect(socket_port(), with_secret()), 101u);
    stop_page_server();
    const Json after = client.receive();
    ASSERT_TRUE(after.is_string());
    EXPECT_TRUE(after.get<std::string>().starts_with("read failed")) << after;
}

// A request nested 100,000 levels deep once ended the process: each route
// answers it as a bad request and the next call is answered.
TEST_F(PageServerTest, DeepNestingIsRefusedOnEveryRouteAndTheNextCallIsAnswered) {
    auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    const std::string deep = nested(100'000);
    SocketClient socket;
    ASSERT_EQ(socket.connect(socket_port(), with_secret()), 101u);
    struct Case {
        const char* route;
        std::string body;
    };
    const Case cases[] = {
        {"/__ipc/invoke", R"({"cmd":"echo","args":)" + deep + "}"},
        {"/__ipc/invoke", R"({"cmd":"echo","args":{"a":)" + std::string(100'000, '[')},
        {"/__ipc/emit", R"({"event":"quick-query","payload":)" + deep + "}"},
        {"socket", R"({"id":1,"cmd":"echo","args":)" + deep + "}"},
        {"socket", R"({"id":2,"event":"quick-query","payload":)" + deep + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        const int before = calls_;
        if (std::string_view(c.route) == "socket") {
            socket.ws.write(net::buffer(c.body));
            EXPECT_EQ(json::dump(socket.receive()),
                      R"({"id":null,"ok":false,"error":"bad request"})");
        } else {
            auto res = client().Post(c.route, with_secret(), c.body, "application/json");
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 400);
            EXPECT_EQ(res->body, R"({"ok":false,"error":"bad request"})");
        }
        EXPECT_EQ(calls_, before);
        // Deep, but within the reader's limit: served as usual.
        const std::string args = nested(500);
        auto res = client().Post("/__ipc/invoke", with_secret(),
                                 R"({"cmd":"echo","args":)" + args + "}", "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body, R"({"ok":true,"value":{"args":)" + args + R"(,"window":"main"}})");
        socket.send(Json{{"id", 3}, {"cmd", "later"}});
        EXPECT_EQ(json::dump(socket.receive()), R"({"id":3,"ok":true,"value":"done"})");
    }
}

// A raw connection to the server, for peers that misbehave.
struct RawPeer {
    int fd = -1;
    explicit RawPeer(uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    ~RawPeer() {
        if (fd >= 0) ::close(fd);
    }
    bool send(std::string_view bytes) {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Everything the server sends until it closes, or none when it stays
    // open past `patience`.
    std::optional<std::string> until_closed(std::chrono::seconds patience) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + patience;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return got;
            got.append(buf, static_cast<size_t>(n));
        }
    }
    bool open_now() {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) == 0) return true;
        char c;
        return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }
};

std::string event_stream_head(uint16_t port, const std::string& secret, const std::string& window) {
    return "GET /__ipc/events?window=" + window +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-CV-Secret: " + secret +
           "\r\n\r\n";
}

// Reads until `marker` arrives; false when it does not within a minute.
bool read_until(RawPeer& peer, std::string_view marker) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{peer.fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        char buf[4096];
        ssize_t n = ::recv(peer.fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got.append(buf, static_cast<size_t>(n));
        if (got.find(marker) != std::string::npos) return true;
    }
    return false;
}

// Once, any local process could stop every call without knowing the secret:
// slow heads, kept-alive connections and open event streams each held one of
// 32 workers. Now slow and idle peers wait off the workers and streams grow
// the pool: calls and new streams are answered with all of them open.
TEST_F(PageServerTest, SlowPeersKeptAliveClientsAndOpenStreamsDoNotStarveCalls) {
    std::vector<std::unique_ptr<RawPeer>> slow;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(std::make_unique<RawPeer>(info_.port));
        slow.back()->send("G");
    }
    std::atomic<bool> dripping{true};
    std::thread drip([&] {
        const std::string head = "ET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
        for (size_t at = 0; dripping; at = (at + 1) % head.size()) {
            for (auto& p : slow) p->send(std::string_view(head).substr(at, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::vector<std::unique_ptr<RawPeer>> streams;
    for (int i = 0; i < 50; ++i) {
        streams.push_back(std::make_unique<RawPeer>(info_.port));
        streams.back()->send(event_stream_head(info_.port, info_.secret, "main"));
        ASSERT_TRUE(read_until(*streams.back(), ": connected")) << "stream " << i;
    }
    std::vector<std::unique_ptr<httplib::Client>> kept;
    for (int i = 0; i < 150; ++i) {
        kept.push_back(std::make_unique<httplib::Client>("127.0.0.1", info_.port));
        kept.back()->set_keep_alive(true);
        kept.back()->set_tcp_nodelay(true);
        kept.back()->set_read_timeout(std::chrono::seconds(60));
        auto r = kept.back()->Post("/__ipc/invoke", with_secret(), R"({"cmd":"echo"})",
                                   "application/json");
        ASSERT_TRUE(r) << "kept-alive client " << i;
        EXPECT_EQ(r->status, 200);
    }
    // The kept-alive connections are served again on the same connection.
    for (auto& c : kept) {
        auto r = c->Post("/__ipc/invoke", with_secret(), R"({"cmd":"later"})", "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, R"({"ok":true,"value":"done"})");
    }
    RawPeer late(info_.port);
    late.send(event_stream_head(info_.port, info_.secret, "quick"));
    EXPECT_TRUE(read_until(late, ": connected"));
    auto r = invoke(Json{{"cmd", "echo"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    dripping = false;
    drip.join();
}

class PageServerShortWaits : public PageServerTest {
  protected:
    ConnectionLimits limits() const override {
        ConnectionLimits l;
        l.head_timeout = std::chrono::milliseconds(800);
        l.idle_timeout = std::chrono::milliseconds(800);
        return l;
    }
};

// A head must be whole within its time, however steadily its bytes come; a
// refused request ends its connection; an idle kept-alive one ends in time.
TEST_F(PageServerShortWaits, HeadsInTimeIdleConnectionsEndAndRefusalsCloseTheConnection) {
    {
        SCOPED_TRACE("a head dripping a byte at a time");
        RawPeer peer(info_.port);
        std::atomic<bool> go{true};
        std::thread drip([&] {
            for (int i = 0; i < 600 && go; ++i) {
                if (!peer.send("x")) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        // Without a bound on the whole head it would stay for the 30 s of dripping.
        EXPECT_TRUE(peer.until_closed(std::chrono::seconds(20)).has_value());
        go = false;
        drip.join();
    }
    {
        SCOPED_TRACE("a connection that sends nothing");
        RawPeer peer(info_.port);
        EXPECT_TRUE(peer.until_closed(std::chrono::seconds(20)).has_value());
    }
    {
        SCOPED_TRACE("a refused request on a kept-alive connection");
        RawPeer peer(info_.port);
        peer.send("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(info_.port) +
                  "\r\nConnection: keep-alive\r\n\r\n");
        auto answer = peer.until_closed(std::chrono::seconds(20));
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->starts_with("HTTP/1.1 401")) << *answer;
        EXPECT_NE(answer->find("Connection: close"), std::string::npos) << *answer;
    }
    {
        SCOPED_TRACE("an idle connection that showed the secret");
        RawPeer peer(info_.port);
        const std::string body = R"({"cmd":"echo"})";
        peer.send("POST /__ipc/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(info_.port) +
                  "\r\nX-CV-Secret: " + info_.secret +
                  "\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
        auto answer = peer.until_closed(std::chrono::seconds(20));
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->starts_with("HTTP/1.1 200")) << *answer;
    }
}

class PageServerCaps : public PageServerTest {
  protected:
    ConnectionLimits limits() const override {
        ConnectionLimits l;
        l.head_timeout = std::chrono::seconds(60);
        l.max_unknown_per_peer = 4;
        l.max_unknown = 6;
        return l;
    }
};

// Connections that have not shown the secret are capped per peer, the
// oldest giving way, and calls go on being answered.
TEST_F(PageServerCaps, SilentPeersPastTheCapGiveWayOldestFirst) {
    {
        std::vector<std::unique_ptr<RawPeer>> peers;
        for (int i = 0; i < 7; ++i) {
            peers.push_back(std::make_unique<RawPeer>(info_.port));
            // Each is in the gate before the next arrives.
            auto r = invoke(Json{{"cmd", "echo"}});
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 200);
        }
        // The cap of 4 per peer: the three oldest went first.
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(peers[size_t(i)]->until_closed(std::chrono::seconds(5)).has_value())
                << "peer " << i;
        EXPECT_TRUE(peers[6]->open_now());
    }
}

// A 0-byte file once got "200" and then nothing: the worker called the
// body's provider for ever, the connection never ended and a core spun.
TEST_F(PageServerTest, AnEmptyFileIsAnEmptyAnswerThatEnds) {
    const fs::path empty = dir_ / "silence.wav";
    { std::ofstream(empty, std::ios::binary); }
    const std::string head = "GET " + asset_address(empty.string()) +
                             " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(info_.port) +
                             "\r\nX-CV-Secret: " + info_.secret + "\r\n";
    {
        SCOPED_TRACE("closing after the answer");
        RawPeer peer(info_.port);
        peer.send(head + "Connection: close\r\n\r\n");
        auto answer = peer.until_closed(std::chrono::seconds(60));
        ASSERT_TRUE(answer) << "the connection did not end";
        EXPECT_TRUE(answer->starts_with("HTTP/1.1 200")) << *answer;
        EXPECT_NE(answer->find("\r\nContent-Length: 0\r\n"), std::string::npos) << *answer;
        EXPECT_TRUE(answer->ends_with("\r\n\r\n")) << "no body";
    }
    {
        SCOPED_TRACE("kept alive: the next request is answered on the same connection");
        RawPeer peer(info_.port);
        peer.send(head + "\r\n");
        EXPECT_TRUE(read_until(peer, "Content-Length: 0\r\n"));
        peer.send(head + "Range: bytes=0-\r\nConnection: close\r\n\r\n");
        auto answer = peer.until_closed(std::chrono::seconds(60));
        ASSERT_TRUE(answer);
        EXPECT_NE(answer->find("HTTP/1.1 416"), std::string::npos) << *answer;
        EXPECT_NE(answer->find("Content-Range: bytes */0"), std::string::npos) << *answer;
    }
    // Nothing keeps running once answered: an idle server spends next to
    // no CPU time (a spinning worker spends a core's worth, or its share of
    // a busy machine).
    auto cpu_seconds = [] {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    const double before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LT(cpu_seconds() - before, 0.2);
}

// Thousands of idle connections to the pages' socket once held every
// descriptor the program had, and the pages' own calls timed out. They are
// capped like the server's: the oldest that has not passed the handshake
// gives way.
TEST_F(PageServerTest, IdleSocketConnectionsWithoutTheSecretDoNotLockThePagesOut) {
    const uint16_t port = socket_port();
    ASSERT_NE(port, 0);
    size_t open_now = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++open_now;
    // The idle peers are another process with descriptors to spare; this
    // one (the server) has 300 left.
    struct Scope {
        rlimit before{};
        int ready[2] = {-1, -1}, done[2] = {-1, -1};
        pid_t child = -1;
        ~Scope() {
            ::setrlimit(RLIMIT_NOFILE, &before);
            for (int fd : {ready[0], ready[1], done[0], done[1]})
                if (fd >= 0) ::close(fd);
            if (child > 0) ::waitpid(child, nullptr, 0);  // it ends once `done` closes
        }
    } scope;
    auto& [before, ready, done, child] = scope;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        std::vector<int> held;
        for (int i = 0; i < 1500; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
                ::_exit(2);
            held.push_back(fd);
        }
        (void)!::write(ready[1], "r", 1);
        char c;
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    }
    child = pid;
    rlimit low = before;
    low.rlim_cur = open_now + 300;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    {
        SocketClient client;
        ASSERT_EQ(client.connect(port, with_secret()), 101u);
        client.send(Json{{"id", 1}, {"cmd", "echo"}});
        EXPECT_EQ(json::dump(client.receive()),
                  R"({"id":1,"ok":true,"value":{"args":null,"window":"main"}})");
        auto r = invoke(Json{{"cmd", "echo"}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
    }
    (void)!::write(done[1], "d", 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    child = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace cv::webview
