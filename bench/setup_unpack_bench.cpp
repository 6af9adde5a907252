// The installer's update against `xz -d` of the same payload stream into one
// file, synced (the least an unpacking installer does), in turns:
//   setup_update_process  `corvanta_setup --update --dir <folder> --quiet`
//                         as a whole process, exec to exit: start-up, the
//                         payload decoded into the program's files, each
//                         checked and synced, renamed into place, the
//                         registered installation's keys written for the
//                         new version, and the program started again (it is
//                         stopped after each round, outside the time);
//   setup_unpack          the engine alone, in this process.
// Usage: setup_unpack_bench <corvanta_setup>
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench/bench.h"
#include "platform/registry.h"
#include "setup/installer/engine.h"

namespace {

// Stops whatever the last update left running below this process (the
// program it starts is handed to us, the subreaper, when the installer ends).
void stop_descendants() {
    for (;;) {
        pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid > 0) continue;
        if (pid < 0) return;  // no children left
        std::ifstream in("/proc/self/task/" + std::to_string(::getpid()) + "/children");
        for (pid_t child; in >> child;) ::kill(child, SIGTERM);
        ::usleep(20'000);
    }
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc < 2) return 2;
    const std::string installer = fs::absolute(argv[1]).string();
    std::ifstream in(installer, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string file = bytes.str();
    auto image = cv::setup::find_payload(file);
    if (!image) {
        std::fprintf(stderr, "no payload: %s\n", image.error().c_str());
        return 1;
    }
    char tmpl[] = "/tmp/cv-bench-unpack-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path tmp = tmpl;
    const fs::path stream = tmp / "program.xz";
    std::ofstream(stream, std::ios::binary) << image->stream;
    std::fprintf(stderr, "setup_unpack_bench: payload stream %.1f MiB\n",
                 static_cast<double>(image->stream.size()) / (1 << 20));
    // The engine's own waits stay out: nothing runs there (update mode makes
    // no links). The folder is registered, as a user's installation is.
    ::setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
    ::setenv("HOME", (tmp / "home").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("CV_API_BASE", "http://127.0.0.1:9", 1);
    fs::create_directories(tmp / "home");
    const std::string floor_cmd = "xz -d -c '" + stream.string() + "' > '" +
                                  (tmp / "floor.out").string() + "' && sync '" +
                                  (tmp / "floor.out").string() + "'";
    auto floor = [&] { return cv::bench::run_tool({"sh", "-c", floor_cmd}); };
    bool ok = true;

    // The whole process. The program each update starts again comes to this
    // process when the installer ends, and is stopped between rounds.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const std::string folder = (tmp / "installed").string();
    const std::vector<std::string> update{installer, "--update", "--dir", folder, "--quiet"};
    ok = cv::platform::registry_set(cv::setup::kAppKey,
                                    {"", cv::platform::RegistryValue::Type::sz, folder, 0})
             .has_value();
    auto run_update = [&] {
        // Each round installs a new version, as far as the keys can tell.
        (void)cv::platform::registry_delete_value(cv::setup::kUninstallKey, "DisplayVersion");
        const double t0 = cv::bench::now_ms();
        ok = ok && cv::bench::run_tool(update);
        const double t = cv::bench::now_ms() - t0;
        stop_descendants();
        return t;
    };
    run_update();  // the first fills the folder
    ok = ok && floor();
    std::vector<double> ours, base;
    for (int i = 0, n = cv::bench::rounds(7); i < n; ++i) {
        ours.push_back(run_update());
        const double t0 = cv::bench::now_ms();
        ok = ok && floor();
        base.push_back(cv::bench::now_ms() - t0);
    }
    if (!ok) {
        std::fprintf(stderr, "an update or the floor failed\n");
        return 1;
    }
    cv::bench::report("setup_update_process", {cv::bench::median(ours), cv::bench::median(base)},
                      "<=1.3", "xz -d of the same stream into a file, synced");

    cv::setup::set_payload_for_tests(*image);
    const std::string inner = (tmp / "install").string();
    auto pair = cv::bench::time_pair(
        cv::bench::rounds(7),
        [&] { ok = ok && cv::setup::run_install(inner, cv::setup::Mode::update, {}).has_value(); },
        [&] { ok = ok && floor(); });
    std::error_code ec;
    fs::remove_all(tmp, ec);
    if (!ok) {
        std::fprintf(stderr, "an unpack failed\n");
        return 1;
    }
    cv::bench::report("setup_unpack", pair, "<=1.3",
                      "xz -d of the same stream into a file, synced (the engine in process)");
    return 0;
}
