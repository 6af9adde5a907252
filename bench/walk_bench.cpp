// The folder walker over trees of 10,000 and 100,000 files with size and
// time, against `find -printf "%s %T@ %p\n"` and `fdfind -u` on the same
// tree. Each is one process that writes one line per entry to /dev/null,
// started the same way (this program re-runs itself with --walk for the
// walker), in alternating rounds. Goals: within 1.2x of find, faster than
// fdfind, at both sizes.
// Usage: walk_bench [tree folder]   (made on first use, then reused; the
//                                    10,000-file tree beside it, "_10k")
//        walk_bench --walk <folder>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/tree.h"
#include "platform/process.h"
#include "platform/walk.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMid = 10, kFiles = 100;  // top x 10 x 100 files

// The walker printing what find prints, through one output buffer.
int walk_and_print(const char* root) {
    std::string out;
    out.reserve(1 << 20);
    char line[64];
    cv::platform::WalkOptions options;
    options.detail = cv::platform::WalkDetail::size_and_time;
    auto r = cv::platform::walk_tree(root, options, [&](const cv::platform::WalkEntry& e) {
        // "size seconds.nanoseconds ", as find's "%s %T@ " has them.
        char* at = std::to_chars(line, line + 24, e.size).ptr;
        *at++ = ' ';
        at = std::to_chars(at, at + 24, e.mtime_sec).ptr;
        *at++ = '.';
        char nsec[10];
        auto ns = std::to_chars(nsec, nsec + sizeof nsec, e.mtime_nsec).ptr;
        at = std::fill_n(at, 9 - (ns - nsec), '0');
        at = std::copy(nsec, ns, at);
        *at++ = ' ';
        out.append(line, static_cast<size_t>(at - line));
        out.append(e.path);
        out.push_back('\n');
        if (out.size() >= (1 << 20) - 4096) {
            if (::write(1, out.data(), out.size()) < 0) return cv::platform::Visit::stop;
            out.clear();
        }
        return cv::platform::Visit::next;
    });
    if (!r) {
        std::fprintf(stderr, "walk: %s\n", r.error().c_str());
        return 1;
    }
    if (!out.empty() && ::write(1, out.data(), out.size()) < 0) return 1;
    return 0;
}

bool make_tree(const fs::path& root, int top) {
    return cv::bench::tree_once(
        root, "walk_bench", top, kMid, kFiles,
        [](int a, int b) {
            return fs::path("Звуки " + std::to_string(a)) / ("set_" + std::to_string(b));
        },
        [](int c) {
            return std::pair{"take " + std::to_string(c) + ".wav",
                             std::string(static_cast<size_t>(c % 7) * 13, 'x')};
        });
}

// Runs argv with its output to /dev/null and waits; aborts the bench on failure.
void run(const std::vector<std::string>& argv) {
    cv::bench::run_or_exit("walk_bench", argv);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--walk") == 0) return walk_and_print(argv[2]);
    const fs::path tree = argc > 1 ? fs::path(argv[1]) : fs::path("build/bench/walk_tree");
    const fs::path small = tree.string() + "_10k";
    for (auto [at, top] : {std::pair{tree, 100}, std::pair{small, 10}})
        if (!make_tree(at, top)) {
            std::fprintf(stderr, "walk_bench: cannot make %s\n", at.c_str());
            return 1;
        }
    auto program = cv::platform::running_program_path();
    if (!program) {
        std::fprintf(stderr, "walk_bench: %s\n", program.error().c_str());
        return 1;
    }
    const std::string self = program->string();
    if (!cv::bench::on_path("fdfind")) {
        std::fprintf(stderr, "walk_bench: fdfind is not installed (scripts/setup.sh)\n");
        return 1;
    }
    const int n = cv::bench::rounds(9);
    for (auto [at, size] : {std::pair{small, "10k"}, std::pair{tree, "100k"}}) {
        const std::string root = fs::absolute(at).string();
        const std::vector<std::string> ours{self, "--walk", root};
        const std::vector<std::string> find{"find", root, "-printf", "%s %T@ %p\n"};
        const std::vector<std::string> fd{"fdfind", "-u", ".", root};
        auto [walk, by_find, by_fd] = cv::bench::time_turns(
            n, [&] { run(ours); }, [&] { run(find); }, [&] { run(fd); });
        const std::string name = std::string("walk_") + size;
        cv::bench::report(name + "_vs_find", walk, "ms", by_find, "<=1.2",
                          "find -printf \"%s %T@ %p\"");
        cv::bench::report(name + "_vs_fdfind", walk, "ms", by_fd, "<1",
                          "fdfind -u (paths only, all cores)");
    }
    return 0;
}
