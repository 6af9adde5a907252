// The footage library over a tree of 100,000 media files.
//   scan: the media walk with every file's item and id, printed as find
//         prints, against `find -printf "%s %T@ %p\n"` and `fdfind -u` (one
//         process each, output to /dev/null, alternating rounds). Goals:
//         within 1.5x of find, faster than fdfind.
//   rescan: a whole scan of that tree as a source whose 100,000 items the
//         library holds (walk, items, merge under the footage lock), until
//         the scan thread is idle, against the same find (goal: within 1.5x).
//   watch: a clip written into a watched source of that tree until its
//         "footage-items" event (goal: under 1500 ms), and the CPU the
//         watcher spends while nothing changes (goal: none to speak of, under
//         a thousandth of a core).
// Usage: footage_bench [tree folder]   (made on first use, then reused)
//        footage_bench --scan <folder>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "bench/tree.h"
#include "core/events.h"
#include "footage/library.h"
#include "footage/media.h"
#include "footage/scan.h"
#include "footage/state.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTop = 100, kMid = 10, kFiles = 100;

int scan_and_print(const char* root) {
    auto items = cv::footage::scan_media_items(root, root, {}, 1'000'000, nullptr, nullptr);
    std::string out;
    out.reserve(1 << 20);
    char line[64];
    for (const auto& item : items) {
        int n = std::snprintf(line, sizeof line, "%llu %llu %s ",
                              static_cast<unsigned long long>(item.size),
                              static_cast<unsigned long long>(item.mtime), item.id.c_str());
        out.append(line, static_cast<size_t>(n));
        out.append(item.path);
        out.push_back('\n');
        if (out.size() >= (1 << 20) - 4096) {
            if (::write(1, out.data(), out.size()) < 0) return 1;
            out.clear();
        }
    }
    if (!out.empty() && ::write(1, out.data(), out.size()) < 0) return 1;
    return items.size() == size_t(kTop) * kMid * kFiles ? 0 : 1;
}

bool make_tree(const fs::path& root) {
    return cv::bench::tree_once(
        root, "footage_bench", kTop, kMid, kFiles,
        [](int a, int b) {
            return fs::path("Съёмка " + std::to_string(a)) / ("day_" + std::to_string(b));
        },
        [](int c) {
            return std::pair{"clip " + std::to_string(c) + (c % 5 ? ".mp4" : ".png"),
                             std::string(static_cast<size_t>(c % 7 + 1) * 13, 'x')};
        });
}

void run(const std::vector<std::string>& argv) {
    cv::bench::run_or_exit("footage_bench", argv);
}

double rusage_ms(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The CPU of every thread but the calling one: the measuring thread's own
// wake-ups are the bench's cost, not the watcher's.
double others_cpu_ms() {
    const double own = rusage_ms(RUSAGE_THREAD);  // first: the process's sum includes it
    return rusage_ms(RUSAGE_SELF) - own;
}

// The watcher in this process: the footage state in a temporary home, the
// tree as its one source, events caught as they are sent.
int bench_watch(const fs::path& tree) {
    char tmpl[] = "/tmp/cv-footage-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::string home = tmpl;
    ::setenv("APPDATA", (home + "/roaming").c_str(), 1);
    ::setenv("LOCALAPPDATA", (home + "/local").c_str(), 1);
    std::mutex mu;
    std::condition_variable cv;
    std::string wanted;
    bool seen = false;
    cv::set_event_sink([&](std::string_view name, const cv::Json& payload, std::string_view) {
        if (name != "footage-items") return;
        std::lock_guard lock(mu);
        for (const auto& i : payload["items"])
            if (i["path"] == wanted) seen = true;
        cv.notify_all();
    });
    const std::string root = fs::absolute(tree).string();
    if (!cv::footage::add_source(root, std::nullopt)) return 1;
    cv::footage::wait_footage_scans_idle(std::chrono::minutes(10));
    const std::vector<std::string> find{"find", root, "-printf", "%s %T@ %p\n"};
    auto rescan = cv::bench::time_pair(
        cv::bench::rounds(5),
        [&] {
            cv::footage::start_footage_scan({root});
            cv::footage::wait_footage_scans_idle(std::chrono::minutes(10));
        },
        [&] { run(find); });
    cv::bench::report("footage_rescan_100k_vs_find", rescan, "<=1.5", "find -printf \"%s %T@ %p\"");
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the watches are in place

    const int n = cv::bench::rounds(5);
    std::vector<double> took;
    for (int i = 0; i < n; ++i) {
        auto file =
            fs::absolute(tree) / "Съёмка 42" / "day_7" / ("new " + std::to_string(i) + ".mov");
        {
            std::lock_guard lock(mu);
            wanted = file.string();
            seen = false;
        }
        double t0 = cv::bench::now_ms();
        {
            std::FILE* f = std::fopen(file.c_str(), "w");
            if (!f) return 1;
            std::fputs("frames", f);
            std::fclose(f);
        }
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return seen; })) return 1;
        took.push_back(cv::bench::now_ms() - t0);
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::seconds(3));  // its re-check passes
        fs::remove(file);
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    cv::bench::report("footage_change_to_items", cv::bench::median(took), "ms", 1500, "<1",
                      "the goal itself: 1.5 s");
    // The changes above leave an index of 100,000 items to write (seconds of
    // work): wait for it, then take the median of a few windows, so a late
    // write in one of them is not counted as idle cost.
    for (int i = 0; i < 300 && cv::footage::with_footage(
                                   [](cv::footage::FootageStore& s) { return s.index_dirty; });
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::vector<double> windows;
    for (int i = 0; i < 3; ++i) {
        double c0 = others_cpu_ms(), w0 = cv::bench::now_ms();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        windows.push_back(std::max(0.0, others_cpu_ms() - c0) / ((cv::bench::now_ms() - w0) / 1e3));
    }
    double per_s = cv::bench::median(windows);
    cv::bench::report("footage_idle_watcher_cpu", per_s, "ms/s", 1, "<1",
                      "the goal itself: a thousandth of a core with no change");
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--scan") == 0) return scan_and_print(argv[2]);
    fs::path tree = argc > 1 ? fs::path(argv[1]) : fs::path("build/bench/footage_tree");
    if (!make_tree(tree)) {
        std::fprintf(stderr, "footage_bench: cannot make %s\n", tree.c_str());
        return 1;
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string root = fs::absolute(tree).string();
    const int n = cv::bench::rounds(9);
    const std::vector<std::string> ours{self, "--scan", root};
    const std::vector<std::string> find{"find", root, "-printf", "%s %T@ %p\n"};
    const std::vector<std::string> fd{"fdfind", "-u", ".", root};
    if (!cv::bench::on_path("fdfind")) {
        std::fprintf(stderr, "footage_bench: fdfind is not installed (scripts/setup.sh)\n");
        return 1;
    }
    auto [scan, by_find, by_fd] = cv::bench::time_turns(
        n, [&] { run(ours); }, [&] { run(find); }, [&] { run(fd); });
    cv::bench::report("footage_scan_100k_vs_find", scan, "ms", by_find, "<=1.5",
                      "find -printf \"%s %T@ %p\"");
    cv::bench::report("footage_scan_100k_vs_fdfind", scan, "ms", by_fd, "<1",
                      "fdfind -u (paths only, all cores)");
    return bench_watch(tree);
}
