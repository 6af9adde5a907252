// The fake download host as a program of its own, for browser tests that
// start the real program against it:
//
//   fake_download_host --root DIR [--throttle-chunk BYTES --throttle-ms MS]
//
// Every regular file under DIR is served at "/" + its path below DIR (so
// DIR/studio/modules/linux-x64.txt is the module manifest when the program's
// CV_API_BASE is this host). The first line on standard output is
// "port <N>"; the host runs on 127.0.0.1 until standard input ends or it gets
// SIGTERM or SIGINT, then prints the request log ("<method> <target>
// <range>" per line) to standard error.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/walk.h"
#include "testing/fake_download_host/fake_download_host.h"

namespace fs = std::filesystem;

namespace {

int usage() {
    std::cerr << "usage: fake_download_host --root DIR [--throttle-chunk BYTES --throttle-ms MS]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path root;
    size_t chunk = 0;
    int pause_ms = 0;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (i + 1 >= argc) return usage();
        if (a == "--root")
            root = argv[++i];
        else if (a == "--throttle-chunk")
            chunk = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--throttle-ms")
            pause_ms = std::atoi(argv[++i]);
        else
            return usage();
    }
    std::error_code ec;
    if (root.empty() || !fs::is_directory(root, ec)) return usage();

    // Signals are read from a descriptor, so the wait below sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    int sfd = signalfd(-1, &stop, SFD_CLOEXEC);

    cv::testing::FakeHost host;
    cv::platform::WalkOptions walk;
    walk.symlinks = cv::platform::Symlinks::follow;
    (void)cv::platform::walk_tree(root, walk, [&](const cv::platform::WalkEntry& e) {
        // Links to files serve the files; links to folders are not walked.
        if (e.type != cv::platform::EntryType::file)
            return e.through_link ? cv::platform::Visit::skip_children : cv::platform::Visit::next;
        std::ifstream in(std::string(e.path), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        cv::testing::FakeFile file;
        file.bytes = bytes.str();
        file.throttle_chunk = chunk;
        file.throttle_pause_ms = pause_ms;
        host.put("/" + std::string(e.relative), std::move(file));
        return cv::platform::Visit::next;
    });
    std::cout << "port " << host.port() << std::endl;

    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {sfd, POLLIN, 0}};
    char buf[256];
    while (true) {
        if (::poll(fds, sfd >= 0 ? 2 : 1, -1) < 0) continue;
        if (fds[1].revents) break;
        if (fds[0].revents) {
            ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) break;
        }
    }
    host.release_stalls();
    for (const auto& r : host.requests())
        std::cerr << r.method << ' ' << r.target << ' ' << r.range << '\n';
    return 0;
}
