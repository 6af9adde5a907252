#include "testing/fake_service/fake_service.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/test_fixtures.h"

extern char** environ;

namespace cv::fake {
namespace {

namespace fs = std::filesystem;

TEST(FakeService, ProgrammedRepliesAreUsedInOrderThenTheSitesOwn) {
    FakeService f;
    ASSERT_TRUE(f.start());
    httplib::Client c("127.0.0.1", f.port());
    f.program("api_status.php", {503, "busy", "text/plain", 0, false, 2});
    f.program("api_status.php", {200, "third", "text/plain", 0, false, 1});
    std::vector<std::pair<int, std::string>> got;
    for (int i = 0; i < 4; ++i) {
        auto r = c.Post("/api_status.php", "email=nobody%40x.io&token=t",
                        "application/x-www-form-urlencoded");
        ASSERT_TRUE(r);
        got.emplace_back(r->status, r->body);
    }
    EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{
                       {503, "busy"},
                       {503, "busy"},
                       {200, "third"},
                       {200, "ERROR|Сессия устарела, войдите снова"}}));
    auto recs = f.requests("api_status.php");
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[0].method, "POST");
    EXPECT_EQ(recs[0].form_value("email"), "nobody@x.io");
    EXPECT_EQ(recs[0].header("content-type"), "application/x-www-form-urlencoded");

    f.program("api_studio_ping.php", {200, "", "application/json", 0, true, 1});
    auto dropped = c.Post("/api_studio_ping.php", "{}", "application/json");
    EXPECT_TRUE(!dropped || dropped->body.size() < 1024) << "the promised body never comes";
    EXPECT_EQ(c.Get("/nowhere")->status, 404);
}

TEST(FakeService, StandaloneProgramTakesAScriptAndIsProgrammedOverHttp) {
    const cv::testing::TempDir tmp;
    const fs::path& dir = tmp.path();
    fs::path port_file = dir / "port", script = dir / "script.json";
    std::ofstream(script)
        << R"({"users":[{"email":"s@x.io","password":"pw1234","nickname":"S","token":"tok-s"}],
                                 "replies":{"api_telemetry.php":{"status":202,"body":"fine"}}})";
    std::string bin = FAKE_SERVICE_BIN;
    std::vector<std::string> args = {bin, "--port-file", port_file.string(), "--script",
                                     script.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv.data(), environ), 0);

    // The port file appears whole once the service listens.
    int port = 0;
    for (int i = 0; i < 60000 && port == 0; ++i) {
        std::ifstream in(port_file);
        if (!(in >> port)) {
            port = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_GT(port, 0);
    httplib::Client c("127.0.0.1", port);
    auto login = c.Post("/api_login.php", "email=s%40x.io&password=pw1234&hwid=h&pc_info=p",
                        "application/x-www-form-urlencoded");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->body, "OK|pro|2099-12-31|tok-s|S");
    auto telemetry = c.Post("/api_telemetry.php", "{}", "application/json");
    EXPECT_EQ(telemetry->status, 202);

    auto programmed =
        c.Post("/__fake/program",
               R"({"path":"api_login.php","reply":{"status":500,"body":"down","times":1}})",
               "application/json");
    ASSERT_TRUE(programmed);
    EXPECT_EQ(programmed->status, 200);
    EXPECT_EQ(c.Post("/api_login.php", "", "application/x-www-form-urlencoded")->body, "down");

    // "*" answers every other path, the fake's own excepted.
    ASSERT_TRUE(c.Post("/__fake/program", R"({"path":"*","reply":{"status":200,"body":"{}"}})",
                       "application/json"));
    EXPECT_EQ(c.Get("/api_studio_emoji.php?a=catalog")->body, "{}");
    EXPECT_EQ(c.Post("/api_status.php", "", "application/x-www-form-urlencoded")->body, "{}");
    ASSERT_TRUE(c.Post("/__fake/program",
                       R"({"path":"api_studio_emoji.php","reply":{"status":200,"body":"own"}})",
                       "application/json"));
    EXPECT_EQ(c.Get("/api_studio_emoji.php?a=catalog")->body, "own");

    auto recs = c.Get("/__fake/requests?path=api_login.php");
    ASSERT_TRUE(recs);
    auto list = json::parse(recs->body);
    ASSERT_TRUE(list && list->is_array());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]["method"], "POST");
    EXPECT_EQ((*list)[0]["body"], "email=s%40x.io&password=pw1234&hwid=h&pc_info=p");

    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace cv::fake
