// The preview: the choice of a playable format, the header filter, and the
// proxy on 127.0.0.1 against the fake host (ranges, the path token, HEAD,
// the head limit, one re-probe of an expired address).
#include "linkdl/preview.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "core/files.h"
#include "core/text.h"
#include "linkdl/probe.h"
#include "linkdl/state.h"
#include "linkdl/test_support.h"
#include "linkdl/url.h"

namespace cv::linkdl {
namespace {

namespace fs = std::filesystem;
using test::LinkHome;

Json mp4(uint32_t h, uint32_t w, std::string acodec = "mp4a.40.2", double tbr = 0,
         std::string id = "") {
    return {{"format_id", id.empty() ? std::to_string(h) : id},
            {"url", "https://cdn/" + std::to_string(h)},
            {"ext", "mp4"},
            {"protocol", "https"},
            {"vcodec", "avc1.4d401e"},
            {"acodec", acodec},
            {"height", h},
            {"width", w},
            {"tbr", tbr}};
}

TEST(PreviewChoice, TakesAPlayableFormatOfModestSize) {
    struct Case {
        Json formats;
        std::string chosen;  // format_id, empty for none
        bool audio;
    } cases[] = {
        {{mp4(360, 640), mp4(480, 854), mp4(720, 1280)}, "480", true},
        {{mp4(144, 256), mp4(240, 426), mp4(360, 640), mp4(720, 1280)}, "360", true},
        {{mp4(480, 854, "mp4a", 800.04, "a"), mp4(480, 854, "mp4a", 800.09, "b")}, "b", true},
        {{mp4(720, 1280), mp4(1080, 1920)}, "720", true},
        {{mp4(1440, 2560), mp4(2160, 3840)}, "", false},
        {{mp4(1920, 1080)}, "1920", true},  // portrait: its short side is 1080
        {{mp4(360, 640, "opus")}, "", false},
        {{mp4(360, 640, "none")}, "360", false},  // H.264 without sound: a silent preview
        {{Json{{"url", "https://cdn/h"},
               {"ext", "mp4"},
               {"protocol", "m3u8_native"},
               {"vcodec", "avc1"},
               {"acodec", "mp4a"},
               {"height", 360}}},
         "",
         false},
        {{Json{{"url", "https://cdn/w"},
               {"ext", "webm"},
               {"vcodec", "vp9"},
               {"acodec", "opus"},
               {"height", 360}}},
         "",
         false},
    };
    for (const auto& c : cases) {
        auto got = pick_preview_format(Json{{"formats", c.formats}});
        if (c.chosen.empty()) {
            EXPECT_FALSE(got) << c.formats.dump();
            continue;
        }
        ASSERT_TRUE(got) << c.formats.dump();
        EXPECT_EQ(got->format.format_id, c.chosen) << c.formats.dump();
        EXPECT_EQ(got->audio, c.audio) << c.formats.dump();
    }
}

TEST(PreviewChoice, ForwardsTheSitesHeadersButTheFourItOwns) {
    Json headers = Json::parse(R"({"User-Agent":"UA","HOST":"evil","Range":"bytes=0-",
        "Connection":"keep-alive","accept-ENCODING":"gzip","Referer":"https://site/",
        "Cookie":"a=b","X-Range":"1","Num":5,"Nil":null,"Obj":{}})");
    EXPECT_EQ(forwarded_preview_headers(headers), (HeaderPairs{{"User-Agent", "UA"},
                                                               {"Referer", "https://site/"},
                                                               {"Cookie", "a=b"},
                                                               {"X-Range", "1"}}));
    EXPECT_TRUE(forwarded_preview_headers(Json::object()).empty());
    EXPECT_TRUE(forwarded_preview_headers(Json::parse(R"({"Host":"x"})")).empty());
}

// The loopback address at `port` (0: any free one).
sockaddr_in loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

// The whole answer of one request sent as is.
std::string raw(uint16_t port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "no connect";
    for (size_t at = 0; at < request.size();) {
        ssize_t n = ::send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string out;
    char buf[8192];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
    ::close(fd);
    return out;
}

std::string status_line(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

class Preview : public ::testing::Test {
  protected:
    LinkHome home;
    std::string link = "https://example.com/watch?v=preview";
    std::string key = link_key(link);
    std::string clip;
    fs::path runs = home.tmp / "runs.log";
    void SetUp() override {
        test::build_link_state();
        clip.resize(300'000);
        for (size_t i = 0; i < clip.size(); ++i) clip[i] = char(i * 7 % 251);
        home.host.put("/clip.mp4", test::served(clip));
        cache("/clip.mp4");
    }
    Json info_for(const std::string& path) {
        Json f = mp4(360, 640);
        f["url"] = home.host.base() + path;
        f["http_headers"] = {{"User-Agent", "Site-UA/1"},
                             {"Referer", "https://example.com/"},
                             {"Accept-Encoding", "gzip"},
                             {"Host", "elsewhere"}};
        return {{"original_url", link}, {"webpage_url", link}, {"formats", {f}}};
    }
    void cache(const std::string& path) {
        fs::create_directories(link_cache_file(key).parent_path());
        write_file_direct(link_cache_file(key), info_for(path).dump());
    }
    LinkPreview open() {
        auto p = linkdl_preview(key);
        EXPECT_TRUE(p) << (p ? "" : p.error());
        return p ? *p : LinkPreview{};
    }
    static uint16_t port_of(const std::string& url) {
        return uint16_t(std::stoi(url.substr(17, url.find('/', 17) - 17)));
    }
};

TEST_F(Preview, CurlGetsRangesThroughTheAddress) {
    auto p = open();
    EXPECT_EQ(p.w, 640u);
    EXPECT_EQ(p.h, 360u);
    EXPECT_TRUE(p.audio);
    ASSERT_TRUE(p.url.starts_with("http://127.0.0.1:"));
    ASSERT_TRUE(p.url.ends_with("/" + key));
    const std::string token = p.url.substr(p.url.find("/p/") + 3, 32);
    EXPECT_EQ(token.size(), 32u);

    const fs::path body = home.tmp / "body";
    const std::string cmd = "curl -s -r 1000- -D - -o '" + body.string() + "' '" + p.url + "'";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string head;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) head.append(buf, n);
    ASSERT_EQ(::pclose(pipe), 0);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 206 Partial Content\r\n")) << head;
    EXPECT_NE(head.find("content-range: bytes 1000-299999/300000\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("content-type: video/mp4\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Accept-Ranges: bytes\r\n"), std::string::npos);
    EXPECT_EQ(read_file(body).value_or(""), clip.substr(1000));

    // Upstream heard the site's headers, the range, and no compression.
    auto asked = home.host.requests_for("/clip.mp4");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].range, "bytes=1000-");
    std::map<std::string, std::string> sent;
    for (const auto& [n, v] : asked[0].headers) sent[to_lower(n)] = v;
    EXPECT_EQ(sent["user-agent"], "Site-UA/1");
    EXPECT_EQ(sent["referer"], "https://example.com/");
    EXPECT_FALSE(sent.contains("accept-encoding"));
    EXPECT_NE(sent["host"], "elsewhere");

    // A second preview: the same proxy and token.
    EXPECT_EQ(open().url, p.url);
}

// A player seeks with request after request: where the host keeps its
// connections, the proxy goes on using one instead of opening another.
TEST_F(Preview, SeeksShareTheHostsConnection) {
    home.host.keep_connections();
    auto p = open();
    for (int from : {1000, 250'000, 5}) {
        const std::string cmd = "curl -s -r " + std::to_string(from) + "- '" + p.url + "'";
        FILE* pipe = ::popen(cmd.c_str(), "r");
        ASSERT_TRUE(pipe);
        std::string got;
        char buf[8192];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) got.append(buf, n);
        ASSERT_EQ(::pclose(pipe), 0);
        EXPECT_EQ(got, clip.substr(size_t(from))) << from;
    }
    EXPECT_EQ(home.host.requests_for("/clip.mp4").size(), 3u);
    EXPECT_EQ(home.host.connections(), 1u);
}

// A player learns the answer's length and range as soon as the host gives
// them, not only with the first body bytes; a redirect's own head is not
// passed on.
TEST_F(Preview, TheHeadGoesOutBeforeTheBody) {
    cv::testing::FakeFile slow = test::served(clip);
    slow.stall_after = 0;
    slow.stall_times = 1;
    home.host.put("/slow.mp4", std::move(slow));
    cv::testing::FakeFile moved;
    moved.redirect_to = home.host.base() + "/slow.mp4";
    home.host.put("/moved.mp4", std::move(moved));
    cache("/moved.mp4");
    auto p = open();

    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(port_of(p.url));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const std::string get = "GET " + p.url.substr(p.url.find("/p/")) +
                            " HTTP/1.1\r\nHost: x\r\nRange: bytes=10-\r\n\r\n";
    ASSERT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL), ssize_t(get.size()));
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, size_t(n));
    }
    home.host.release_stalls();
    ::close(fd);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 206 Partial Content\r\n")) << head;
    EXPECT_NE(head.find("content-range: bytes 10-299999/300000\r\n"), std::string::npos) << head;
}

// The body goes on in large pieces while it pours in (a system call per
// half megabyte, not per 16 KiB), but bytes that have come are never held
// back for a piece to fill: a player starts on its first bytes.
TEST_F(Preview, GatheredBodyPiecesNeverHoldBackWhatHasCome) {
    cv::testing::FakeFile stalled = test::served(clip);
    stalled.stall_after = 50'000;
    stalled.stall_times = 1;
    home.host.put("/stalled.mp4", std::move(stalled));
    std::string big(4u << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 13 % 253);
    home.host.put("/big.mp4", test::served(big));

    // The stalled host closes the connection when released: the bytes before the stall are all.
    const std::string before_stall = clip.substr(0, 50'000);
    struct Case {
        std::string path;
        const std::string* bytes;
    };
    for (const Case& c : {Case{"/stalled.mp4", &before_stall}, Case{"/big.mp4", &big}}) {
        SCOPED_TRACE(c.path);
        std::mutex mu;
        std::condition_variable grew;
        std::string got;
        size_t largest = 0;
        StreamCallbacks cb;
        cb.batch = 512 * 1024;
        cb.on_head = [](long status, const HeaderPairs&) { return status == 200; };
        cb.on_body = [&](const char* data, size_t len) {
            std::lock_guard lock(mu);
            got.append(data, len);
            largest = std::max(largest, len);
            grew.notify_all();
            return true;
        };
        Status result;
        std::thread stream([&] { result = browser_stream(home.host.base() + c.path, {}, cb); });
        if (c.bytes == &before_stall) {
            // The host holds the rest until released: what came must be here by then.
            std::unique_lock lock(mu);
            EXPECT_TRUE(grew.wait_for(lock, std::chrono::seconds(60), [&] {
                return got.size() >= 50'000;
            })) << got.size();
            lock.unlock();
            home.host.release_stalls();
        }
        stream.join();
        EXPECT_TRUE(result) << (result ? "" : result.error());
        EXPECT_TRUE(got == *c.bytes) << got.size();
        EXPECT_LE(largest, cb.batch);
        if (c.bytes == &big) {
            EXPECT_GT(largest, 16u * 1024);
        }
    }
}

TEST_F(Preview, RefusesWhatIsNotItsAddress) {
    auto p = open();
    const uint16_t port = port_of(p.url);
    const std::string path = p.url.substr(p.url.find("/p/"));
    const std::string token = path.substr(3, 32);
    auto ask = [&](const std::string& method, const std::string& target,
                   const std::string& extra = "") {
        return raw(port,
                   method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n");
    };
    struct Case {
        std::string method, target, status;
    } cases[] = {
        {"GET", "/p/" + std::string(32, '0') + "/" + key, "HTTP/1.1 404 Not Found"},
        {"GET", "/p/" + token + "/" + key.substr(1), "HTTP/1.1 404 Not Found"},
        {"GET", "/p/" + token + "/" + key + "0", "HTTP/1.1 404 Not Found"},
        {"GET", "/p/" + token + "/" + key.substr(1) + "g", "HTTP/1.1 404 Not Found"},
        {"GET", path + "?x=1", "HTTP/1.1 404 Not Found"},
        {"GET", path + "/", "HTTP/1.1 404 Not Found"},
        {"GET", "/p/" + token + "/0123456789abcdef", "HTTP/1.1 404 Not Found"},  // not registered
        {"POST", path, "HTTP/1.1 405 Method Not Allowed"},
        {"get", path, "HTTP/1.1 405 Method Not Allowed"},
        {"POST", "/elsewhere", "HTTP/1.1 404 Not Found"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status_line(ask(c.method, c.target)), c.status) << c.method << " " << c.target;

    // HEAD: the head with the length, no body; upstream still gets a GET.
    const size_t before = home.host.requests_for("/clip.mp4").size();
    auto head = ask("HEAD", path);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
    EXPECT_NE(head.find("content-length: 300000\r\n"), std::string::npos);
    EXPECT_TRUE(head.ends_with("\r\n\r\n"));
    auto asked = home.host.requests_for("/clip.mp4");
    ASSERT_EQ(asked.size(), before + 1);
    EXPECT_EQ(asked.back().method, "GET");

    // Ranges: only well-formed ones go upstream; the later line counts.
    struct RangeCase {
        std::string lines, forwarded;
    } ranges[] = {
        {"range: bytes=100-\r\n", "bytes=100-"},
        {"RANGE: bytes=5-\r\nRange: bytes=7-\r\n", "bytes=7-"},
        {"Range: bytes = 0-1\r\n", ""},
        {"Range: items=0-9\r\n", ""},
        {"Range:\r\n", ""},
        {"Range: bytes=" + std::string(94, '1') + "-\r\n", ""},
    };
    for (const auto& r : ranges) {
        ask("HEAD", path, r.lines);
        EXPECT_EQ(home.host.requests_for("/clip.mp4").back().range, r.forwarded) << r.lines;
    }

    // A head in small parts is served; one past 16 KiB without its end is not.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(port);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string whole = "HEAD " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
    for (char c : whole) {
        ::send(fd, &c, 1, MSG_NOSIGNAL);
        usleep(200);
    }
    char buf[64] = {};
    EXPECT_GT(::recv(fd, buf, sizeof buf - 1, 0), 0);
    EXPECT_TRUE(std::string(buf).starts_with("HTTP/1.1 200"));
    ::close(fd);
    EXPECT_EQ(raw(port, "GET " + path + " HTTP/1.1\r\nX: " + std::string(17'000, 'a')), "");
}

TEST_F(Preview, AnExpiredAddressIsProbedAgainOnce) {
    auto p = open();
    const uint16_t port = port_of(p.url);
    const std::string path = p.url.substr(p.url.find("/p/"));
    cv::testing::FakeFile refused = test::served(clip);
    refused.first_status = 403;
    refused.first_status_times = 1;
    home.host.put("/clip.mp4", refused);
    home.host.put("/fresh.mp4", test::served(clip.substr(0, 1000)));
    const fs::path desc = home.tmp / "fresh.json";
    write_file_direct(desc, info_for("/fresh.mp4").dump());
    home.place_tools();
    home.env.set("CV_FAKE_YTDLP_MODE", "probe");
    home.env.set("CV_FAKE_YTDLP_JSON", desc.string());
    home.env.set("CV_FAKE_YTDLP_LOG", runs.string());

    auto answer = raw(port, "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << status_line(answer);
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + clip.substr(0, 1000)));
    EXPECT_EQ(split(read_file(runs).value_or(""), '\n').size(), 2u);  // one run and the end

    // Refused twice: within 30 s no second probe; the 403 reaches the player.
    cv::testing::FakeFile gone = test::served("expired");
    gone.status = 403;
    home.host.put("/fresh.mp4", gone);
    answer = raw(port, "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 403 Forbidden");
    EXPECT_TRUE(answer.ends_with("expired"));
    EXPECT_EQ(split(read_file(runs).value_or(""), '\n').size(), 2u);
}

TEST_F(Preview, OnlyWebAddressesAndABoundedNumberOfConnections) {
    auto p = open();
    const uint16_t port = port_of(p.url);
    const std::string path = p.url.substr(p.url.find("/p/"));
    // A description that names a local file gets no answer from it.
    LinkFormat local;
    local.url = "file:///etc/hostname";
    preview_upstream(key, local, link);
    EXPECT_EQ(status_line(raw(port, "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n")),
              "HTTP/1.1 502 Bad Gateway");

    // Connections past the cap are turned away at once, not queued.
    set_preview_limits({std::chrono::milliseconds(30'000), std::chrono::milliseconds(30'000),
                        std::chrono::seconds(30), 1});
    int held = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(port);
    ASSERT_EQ(::connect(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::send(held, "GET ", 4, MSG_NOSIGNAL);  // a head that never ends holds its slot
    // Until the server has taken the held one in, a request may still pass;
    // once it has, every other is turned away.
    std::string turned;
    for (int i = 0; i < 3000 && turned != "HTTP/1.1 503 Service Unavailable"; ++i) {
        if (i) usleep(10'000);
        turned = status_line(raw(port, "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    EXPECT_EQ(turned, "HTTP/1.1 503 Service Unavailable");
    ::close(held);
    usleep(100'000);
    set_preview_limits({});
    EXPECT_EQ(status_line(raw(port, "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n")),
              "HTTP/1.1 502 Bad Gateway");
}

TEST_F(Preview, OneReprobePerKeyWhileOtherKeysGoOn) {
    // A key of its own: an earlier test re-probed the fixture's key just now.
    link = "https://example.com/watch?v=busy";
    key = link_key(link);
    cache("/clip.mp4");
    auto p = open();
    const uint16_t port = port_of(p.url);
    const std::string token = p.url.substr(p.url.find("/p/") + 3, 32);
    // A second key, served straight.
    const std::string other = link_key("https://example.com/other");
    LinkFormat plain;
    plain.url = home.host.base() + "/plain.mp4";
    home.host.put("/plain.mp4", test::served("plain"));
    preview_upstream(other, plain, "https://example.com/other");

    cv::testing::FakeFile refused = test::served(clip);
    refused.first_status = 410;
    refused.first_status_times = 2;
    home.host.put("/clip.mp4", refused);
    home.host.put("/fresh.mp4", test::served("fresh"));
    const fs::path desc = home.tmp / "fresh.json";
    write_file_direct(desc, info_for("/fresh.mp4").dump());
    home.place_tools();
    home.env.set("CV_FAKE_YTDLP_MODE", "probe");
    home.env.set("CV_FAKE_YTDLP_JSON", desc.string());
    home.env.set("CV_FAKE_YTDLP_LOG", runs.string());
    // The re-probe answers once the gate file is there.
    const fs::path gate = home.tmp / "reprobe.gate";
    home.env.set("CV_FAKE_YTDLP_AWAIT", gate.string());

    const std::string get = "GET /p/" + token + "/" + key + " HTTP/1.1\r\nHost: x\r\n\r\n";
    std::string a, b;
    std::atomic<bool> a_done{false};
    std::thread ta([&] {
        a = raw(port, get);
        a_done = true;
    });
    for (int i = 0; i < 6000 && split(read_file(runs).value_or(""), '\n').size() < 2; ++i)
        usleep(10'000);
    EXPECT_EQ(split(read_file(runs).value_or(""), '\n').size(), 2u) << "the re-probe started";
    std::thread tb([&] { b = raw(port, get); });
    // The re-probe of the first key is held; the other key is answered meanwhile.
    auto plain_answer = raw(port, "GET /p/" + token + "/" + other + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(plain_answer.ends_with("\r\n\r\nplain"));
    EXPECT_FALSE(a_done.load());
    write_file_direct(gate, "go");
    ta.join();
    tb.join();
    EXPECT_TRUE(a.ends_with("\r\n\r\nfresh")) << status_line(a);
    EXPECT_TRUE(b.ends_with("\r\n\r\nfresh")) << status_line(b);
    EXPECT_EQ(split(read_file(runs).value_or(""), '\n').size(), 2u);  // one run and the end
}

// A connection's thread asks for its replacement only once it has sent its
// head or is about to sleep; a player that never finishes its request and a
// host that never answers each keep a thread, and still the next seek finds
// one waiting.
TEST_F(Preview, ASlowPlayerAndASilentHostLeaveAThreadForTheNextSeek) {
    auto p = open();
    const uint16_t port = port_of(p.url);
    const std::string token = p.url.substr(p.url.find("/p/") + 3, 32);
    // A host that takes connections into its backlog and never answers.
    int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string mute = link_key("https://example.com/mute");
    LinkFormat quiet;
    quiet.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/mute.mp4";
    preview_upstream(mute, quiet, "https://example.com/mute");

    std::string muted;
    std::thread waits_on_host([&] {
        muted = raw(port, "GET /p/" + token + "/" + mute + " HTTP/1.1\r\nHost: x\r\n\r\n");
    });
    int player = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in proxy = loopback(port);
    ASSERT_EQ(::connect(player, reinterpret_cast<sockaddr*>(&proxy), sizeof proxy), 0);
    ASSERT_EQ(::send(player, "GET ", 4, MSG_NOSIGNAL), 4);  // a request that never ends

    auto seek = std::async(std::launch::async, [&] {
        return raw(port, "GET /p/" + token + "/" + key +
                             " HTTP/1.1\r\nHost: x\r\nRange: bytes=5-\r\n\r\n");
    });
    // A bound for the failure only: the answer is the event waited for.
    const bool answered = seek.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    ::close(player);
    ::close(silent);  // the waiting upstream connection is reset: 502
    waits_on_host.join();
    ASSERT_TRUE(answered);
    const std::string got = seek.get();
    EXPECT_EQ(status_line(got), "HTTP/1.1 206 Partial Content");
    EXPECT_TRUE(got.ends_with("\r\n\r\n" + clip.substr(5)));
    EXPECT_EQ(status_line(muted), "HTTP/1.1 502 Bad Gateway");
}

TEST_F(Preview, TheCommandsFailures) {
    for (std::string bad : {"../x", "0123456789ABCDEF", "short"}) {
        auto r = linkdl_preview(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().substr(0, 14), R"({"err":"gone",)") << bad;
    }
    EXPECT_EQ(linkdl_preview(link_key("https://never.example/")).error().substr(0, 14),
              R"({"err":"gone",)");
    Json none = {{"original_url", ""}, {"webpage_url", link}, {"formats", {mp4(1440, 2560)}}};
    write_file_direct(link_cache_file(key), none.dump());
    EXPECT_EQ(linkdl_preview(key).error().substr(0, 20), R"({"err":"no_preview",)");
    write_file_direct(link_cache_file(key), R"({"formats":[]})");
    EXPECT_EQ(linkdl_preview(key).error().substr(0, 14), R"({"err":"gone",)");
}

}  // namespace
}  // namespace cv::linkdl
