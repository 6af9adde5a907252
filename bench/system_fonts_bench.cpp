// get_system_fonts over this machine's fonts against `fc-list : family
// style`, each a fresh process started the same way (this program re-runs
// itself with --list), in alternating rounds; goal within 2x. Then, in one
// process, a second call against the first: it answers from memory (<1).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "fonts/system_fonts.h"

extern char** environ;

namespace {

// Runs argv with its output to /dev/null; false when it fails.
bool run(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--list") == 0) {
        std::string out;
        for (const auto& name : cv::fonts::get_system_fonts())
            out += name.get<std::string>() + "\n";
        return ::write(1, out.data(), out.size()) < 0;
    }
    const std::string self = "/proc/self/exe";
    char exe[4096];
    ssize_t n = ::readlink(self.c_str(), exe, sizeof exe - 1);
    if (n <= 0) return 1;
    exe[n] = 0;
    bool ok = true;
    auto pair = cv::bench::time_pair(
        cv::bench::rounds(15),
        [&] {
            ok = run({exe, "--list"}) && ok;
        },
        [&] {
            ok = run({"fc-list", ":", "family", "style"}) && ok;
        });
    if (!ok) {
        std::fprintf(stderr, "system_fonts: a run failed (is fc-list there?)\n");
        return 1;
    }
    cv::bench::report("system_fonts_cold", pair.value, "ms", pair.floor, "<=2",
                      "fc-list : family style, one process each");

    double t0 = cv::bench::now_ms();
    auto first = cv::fonts::get_system_fonts();
    double t1 = cv::bench::now_ms();
    double warm =
        cv::bench::time_ms(cv::bench::rounds(15), [] { (void)cv::fonts::get_system_fonts(); });
    cv::bench::report("system_fonts_warm", warm, "ms", t1 - t0, "<1",
                      "the first call of the same process");
    return first.empty() ? 1 : 0;
}
