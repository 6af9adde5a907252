// The fake web service as a program, for the browser tests:
//   fake_service [--port N] [--port-file FILE] [--script FILE.json]
// Listens on 127.0.0.1, writes the port to FILE once it accepts requests,
// and runs until SIGINT or SIGTERM. Tests program and read it over HTTP:
//   GET  /__fake/requests[?path=P]   recorded requests
//   POST /__fake/program             {"path": P, "reply": {status, body, content_type, delay_ms,
//   drop, times}} POST /__fake/user                {"email", "password", "nickname", "token"} POST
//   /__fake/inbox               one inbox item POST /__fake/reset               forget requests and
//   programs. The path "*" programs every path that has no reply of its own.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/fake_service/fake_service.h"

int main(int argc, char** argv) {
    uint16_t port = 0;
    std::string port_file, script_file;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--port")
            port = static_cast<uint16_t>(std::stoi(next()));
        else if (a == "--port-file")
            port_file = next();
        else if (a == "--script")
            script_file = next();
        else {
            std::fprintf(stderr,
                         "usage: fake_service [--port N] [--port-file FILE] [--script FILE]\n");
            return 2;
        }
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server threads inherit the mask

    cv::fake::FakeService service;
    if (!script_file.empty()) {
        std::ifstream in(script_file);
        std::stringstream text;
        text << in.rdbuf();
        auto script = cv::json::decode_text<cv::fake::FakeScript>(text.str());
        if (!in || !script) {
            std::fprintf(stderr, "fake_service: bad script %s: %s\n", script_file.c_str(),
                         script ? "unreadable" : script.error().c_str());
            return 2;
        }
        service.apply_script(*script);
    }
    auto started = service.start(port);
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    if (!port_file.empty()) {
        // Written whole (temporary file and rename) so a reader never sees half a number.
        std::string tmp = port_file + ".tmp";
        std::ofstream(tmp) << *started << "\n";
        std::rename(tmp.c_str(), port_file.c_str());
    }
    std::printf("fake_service listening on %s\n", service.base_url().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&signals, &sig);
    service.stop();
    return 0;
}
