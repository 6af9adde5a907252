// One headless start of the program, timed from exec to the page server
// answering GET /index.html with the secret; prints the milliseconds.
// Usage: startup_probe <program>. bench/startup.bench.sh runs it.
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "bench/bench.h"
#include "core/files.h"
#include "core/json.h"
#include "core/test_fixtures.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: startup_probe <program>\n");
        return 2;
    }
    // CV_PROBE_HOME: one profile for every run, so runs after the first
    // measure an ordinary start rather than a first one.
    cv::testing::TempDir scratch;
    const char* given = std::getenv("CV_PROBE_HOME");
    std::filesystem::path home = given && *given ? std::filesystem::path(given) : scratch.path();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("CV_API_BASE", "http://127.0.0.1:9", 1);
    for (const char* v : {"APPDATA", "LOCALAPPDATA", "DISPLAY", "WAYLAND_DISPLAY"}) ::unsetenv(v);
    auto info_file = home / ".config/com.dravell.corvantastudio/webview.json";
    std::filesystem::remove(info_file);  // left by a killed earlier run

    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        ::execl(argv[1], argv[1], static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int answered = 0;
    auto deadline = t0 + std::chrono::seconds(60);
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        auto text = cv::read_file(info_file);
        auto info = text ? cv::json::parse(*text) : cv::Result<cv::Json>(cv::fail(""));
        if (info && info->contains("port") && info->contains("secret")) {
            if (std::getenv("CV_PROBE_TRACE"))
                std::fprintf(
                    stderr, "info after %.2f ms\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count());
            httplib::Client client("127.0.0.1", (*info)["port"].get<int>());
            auto r =
                client.Get("/index.html", {{"X-CV-Secret", (*info)["secret"].get<std::string>()}});
            if (r && r->status == 200) answered = 1;
        }
        if (!answered) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0);
    const bool ended_well = cv::bench::stop_child(pid, "startup_probe");
    if (!answered) {
        std::fprintf(stderr, "startup_probe: no answer within 60 s\n");
        return 1;
    }
    if (!ended_well) return 1;
    std::printf("%.2f\n", ms.count());
    return 0;
}
