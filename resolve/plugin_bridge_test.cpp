#include "resolve/plugin_bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "resolve/effects_test_support.h"

namespace cv::resolve {
namespace {

namespace fs = std::filesystem;

using testing::LoopbackServer;
using testing::TempDir;
using testing::write_text;

uint64_t now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(ResolveBridge, PathCheck) {
    for (const char* p : {"/", "/now", "/frame?x=1", "/a_b-c.d?e=f&g=h", "/seek"})
        EXPECT_TRUE(is_bridge_path(p)) << p;
    for (const char* p : {"//now", "now", "/now#", "/n ow", "", "/ä", "/now%20", "/a\\b"})
        EXPECT_FALSE(is_bridge_path(p)) << p;
    // Refused before any file is read.
    EXPECT_EQ(resolve_bridge(std::nullopt, "//now", std::nullopt).error(), "bad path");
}

// The plug-in's server: checks the token like the plug-in does.
struct FakePlugin {
    LoopbackServer http;
    std::mutex mu;
    std::vector<httplib::Request> seen;
    FakePlugin() {
        auto route = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu);
            seen.push_back(req);
            if (req.get_header_value("X-CV-Token") != "secret-token") {
                res.status = 403;
                res.set_content("{\"error\":\"token\"}", "application/json");
                return;
            }
            if (req.path == "/page" && req.method != "POST") {
                res.status = 404;
                res.set_content("{\"error\":\"нет такого\"}", "application/json");
                return;
            }
            if (req.path == "/broken") {
                res.status = 500;
                res.set_content("[1]", "application/json");
                return;
            }
            if (req.path == "/text") {
                res.set_content("plain", "text/plain");
                return;
            }
            res.set_content("{\"path\":\"" + req.path +
                                "\",\"body\":" + (req.body.empty() ? "null" : req.body) + "}",
                            "application/json");
        };
        http.server.Get(".*", route);
        http.server.Post(".*", route);
        http.start();
    }
};

TEST(ResolveBridge, Offline) {
    TempDir dir;
    FakePlugin plugin;
    fs::path info = dir / "resolve_bridge.json";
    EXPECT_EQ(resolve_bridge(dir.path(), "/now", std::nullopt).error(), "offline");  // no file
    EXPECT_EQ(resolve_bridge(std::nullopt, "/now", std::nullopt).error(), "offline");
    auto write_info = [&](int64_t age, uint16_t port) {
        write_text(info, Json{{"port", port},
                              {"token", "secret-token"},
                              {"pid", 1},
                              {"at", int64_t(now_secs()) - age},
                              {"version", "1.2"}}
                             .dump());
    };
    write_info(8, uint16_t(plugin.http.port));
    EXPECT_EQ(resolve_bridge(dir.path(), "/now", std::nullopt).error(), "offline");
    EXPECT_TRUE(plugin.seen.empty());  // a stale file opens no connection
    write_text(info, "{\"port\":1,\"token\":\"x\"}");
    EXPECT_EQ(resolve_bridge(dir.path(), "/now", std::nullopt).error(), "offline");

    // A plug-in that crashed: the file is fresh but nobody listens.
    LoopbackServer gone;
    gone.start();
    uint16_t dead = uint16_t(gone.port);
    gone.server.stop();
    write_info(0, dead);
    EXPECT_EQ(resolve_bridge(dir.path(), "/now", std::nullopt).error(), "offline");
}

TEST(ResolveBridge, PassesRequestsThrough) {
    TempDir dir;
    FakePlugin plugin;
    write_text(dir / "resolve_bridge.json",
               Json{{"port", plugin.http.port}, {"token", "secret-token"}, {"at", now_secs() + 30}}
                   .dump());

    auto now = resolve_bridge(dir.path(), "/now?x=1", std::nullopt);
    ASSERT_TRUE(now.has_value()) << now.error();
    EXPECT_EQ((*now)["path"], "/now");
    EXPECT_EQ(plugin.seen.back().method, "GET");
    EXPECT_EQ(plugin.seen.back().get_param_value("x"), "1");

    auto seek = resolve_bridge(dir.path(), "/seek", Json{{"sec", 1.5}});
    ASSERT_TRUE(seek.has_value()) << seek.error();
    EXPECT_EQ((*seek)["body"], Json({{"sec", 1.5}}));
    EXPECT_EQ(plugin.seen.back().method, "POST");
    EXPECT_EQ(plugin.seen.back().get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(plugin.seen.back().get_header_value("X-CV-Token"), "secret-token");

    // A POST route without a body goes out as GET.
    EXPECT_EQ(resolve_bridge(dir.path(), "/page", Json(nullptr)).error(), "нет такого");
    EXPECT_EQ(resolve_bridge(dir.path(), "/broken", std::nullopt).error(), "ошибка моста");
    EXPECT_FALSE(resolve_bridge(dir.path(), "/text", std::nullopt).has_value());

    write_text(dir / "resolve_bridge.json",
               Json{{"port", plugin.http.port}, {"token", "wrong"}, {"at", now_secs()}}.dump());
    EXPECT_EQ(resolve_bridge(dir.path(), "/now", std::nullopt).error(), "token");
}

}  // namespace
}  // namespace cv::resolve
