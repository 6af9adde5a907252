// Starting a tool from a large, busy program: spawn_process and its wait,
// with the program writing its memory between starts as a working one
// does, against posix_spawn of the same tool. A copied address space would
// show here as page-table copies and copy-on-write faults.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <vector>

#include "bench/bench.h"
#include "platform/process.h"

extern char** environ;

namespace {

// 300 MB written once, then one byte a page after every start.
std::vector<char>& memory() {
    static std::vector<char> m(300u << 20, 1);
    return m;
}

void touch() {
    auto& m = memory();
    for (size_t i = 0; i < m.size(); i += 4096) ++m[i];
}

}  // namespace

int main() {
    touch();
    bool failed = false;
    auto ours = [&] {
        cv::platform::SpawnOptions o;
        o.argv = {"/bin/true"};
        auto child = cv::platform::spawn_process(o);
        if (!child || cv::platform::wait_process(child->pid) != 0) failed = true;
        touch();
    };
    auto floor = [&] {
        char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
        pid_t pid = 0;
        int st = 0;
        if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0 ||
            ::waitpid(pid, &st, 0) != pid || st != 0)
            failed = true;
        touch();
    };
    auto pair = cv::bench::time_pair(cv::bench::rounds(30), ours, floor);
    if (failed) {
        std::fprintf(stderr, "spawn_bench: /bin/true failed\n");
        return 1;
    }
    cv::bench::report("spawn_from_300mb", pair, "<=1.5", "posix_spawn of /bin/true");
    return 0;
}
