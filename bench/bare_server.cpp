// The floor of the start-up benchmark: the least a page server can be. A
// cpp-httplib server on 127.0.0.1 that writes its port where the program
// writes webview.json and answers GET /index.html, started and probed the
// same way as the program (bench/startup_probe).
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (!config) return 2;
    auto folder = std::filesystem::path(config) / "com.dravell.corvantastudio";
    std::filesystem::create_directories(folder);

    httplib::Server server;
    server.Get("/index.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><title>bare</title>", "text/html");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    auto info = folder / "webview.json";
    {
        std::ofstream out(folder / "webview.json.tmp");
        out << "{\"port\":" << port << ",\"secret\":\"bare\",\"pid\":0}";
    }
    std::filesystem::rename(folder / "webview.json.tmp", info);
    server.listen_after_bind();
    return 0;
}
