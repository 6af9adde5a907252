#pragma once
// Timing and reporting for the C++ benchmarks: a figure and its floor are
// timed in alternating rounds (so load on the machine hits both alike), the
// median of each is reported as one BENCH line (bench/run.sh).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace cv::bench {

// Rounds of each measurement: CV_BENCH_ROUNDS, else `fallback`; a quick run
// (CV_BENCH_QUICK) a fifth of them, at least 2 (bench_rounds in bench/lib.sh).
inline int rounds(int fallback) {
    const char* v = std::getenv("CV_BENCH_ROUNDS");
    if (int n = v ? std::atoi(v) : 0; n > 0) return n;
    if (std::getenv("CV_BENCH_QUICK")) return std::min(fallback, std::max(2, fallback / 5));
    return fallback;
}

inline double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Milliseconds of one call of `fn`, the median over `n` calls.
template <class F>
double time_ms(int n, F&& fn) {
    std::vector<double> t;
    for (int i = 0; i < n; ++i) {
        double t0 = now_ms();
        fn();
        t.push_back(now_ms() - t0);
    }
    return median(t);
}

struct Pair {
    double value = 0;  // ms
    double floor = 0;  // ms
};

// Several timed in turns, one call of each per round (so load on the
// machine hits them alike): the median milliseconds of each. No warm-up:
// for what runs after the same work has filled the caches.
template <class... F>
std::array<double, sizeof...(F)> time_rounds(int n, F&&... fns) {
    std::array<std::vector<double>, sizeof...(F)> t;
    for (int i = 0; i < n; ++i) {
        size_t k = 0;
        (
            [&] {
                double t0 = now_ms();
                fns();
                t[k++].push_back(now_ms() - t0);
            }(),
            ...);
    }
    std::array<double, sizeof...(F)> m{};
    for (size_t k = 0; k < m.size(); ++k) m[k] = median(t[k]);
    return m;
}

// time_rounds after one unmeasured call of each (caches, pages, lazy loading).
template <class... F>
std::array<double, sizeof...(F)> time_turns(int n, F&&... fns) {
    (fns(), ...);
    return time_rounds(n, fns...);
}

// The figure and its floor in turns (time_turns).
template <class F, class G>
Pair time_pair(int n, F&& figure, G&& floor) {
    auto m = time_turns(n, figure, floor);
    return {m[0], m[1]};
}

// One BENCH line. `goal` is "<=1.5", "<1" or "-"; `floor_name` says what
// the floor is. A floor of 0 or less means none.
inline void report(std::string_view name, double value, std::string_view unit, double floor,
                   std::string_view goal, std::string_view floor_name) {
    if (floor > 0)
        std::printf("BENCH %.*s %.3f %.*s %.3f %.2f %.*s %.*s\n", int(name.size()), name.data(),
                    value, int(unit.size()), unit.data(), floor, value / floor, int(goal.size()),
                    goal.data(), int(floor_name.size()), floor_name.data());
    else
        std::printf("BENCH %.*s %.3f %.*s - - - %.*s\n", int(name.size()), name.data(), value,
                    int(unit.size()), unit.data(), int(floor_name.size()), floor_name.data());
    std::fflush(stdout);
}

// How a tool run by spawn_quiet ended.
enum class Ran { ok, no_start, failed };

// Runs argv with its output to /dev/null and waits for it.
inline Ran spawn_quiet(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return Ran::no_start;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return Ran::failed;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Ran::ok : Ran::failed;
}

// Runs argv (a floor tool) with its output to /dev/null; false when it fails.
inline bool run_tool(const std::vector<std::string>& argv) {
    return spawn_quiet(argv) == Ran::ok;
}

// Runs argv like run_tool; a tool that cannot start or fails ends the
// benchmark `bench` (its figures would mean nothing).
inline void run_or_exit(const char* bench, const std::vector<std::string>& argv) {
    Ran r = spawn_quiet(argv);
    if (r == Ran::ok) return;
    if (r == Ran::no_start)
        std::fprintf(stderr, "%s: cannot start %s\n", bench, argv[0].c_str());
    else
        std::fprintf(stderr, "%s: %s failed\n", bench, argv[0].c_str());
    std::exit(1);
}

// Ends a started program with SIGTERM and waits for it: true when it
// exited with status 0 or was ended by that very signal (a floor with no
// handler of its own). Anything else (a crash, an exit status) is said on
// stderr as `who`'s and answers false: its figures are not a working
// program's.
inline bool stop_child(pid_t pid, const char* who) {
    ::kill(pid, SIGTERM);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) {
        std::fprintf(stderr, "%s: lost the program it started\n", who);
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) return true;
    if (WIFSIGNALED(status))
        std::fprintf(stderr, "%s: the program died of signal %d\n", who, WTERMSIG(status));
    else
        std::fprintf(stderr, "%s: the program ended with exit status %d\n", who,
                     WEXITSTATUS(status));
    return false;
}

// Whether `tool` is an executable in a folder of PATH.
inline bool on_path(const char* tool) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find(':', at);
        if (end == std::string::npos) end = path.size();
        if (::access((path.substr(at, end - at) + "/" + tool).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

inline void report(std::string_view name, const Pair& p, std::string_view goal,
                   std::string_view floor_name) {
    report(name, p.value, "ms", p.floor, goal, floor_name);
}

}  // namespace cv::bench
