// The sound library's scan over a generated tree of 10,000 audio files:
//  - the audio walk with size and time (this program re-run with --walk,
//    printing what find prints) against `find -printf "%s %T@ %p\n"`;
//  - duration probing per file, in this process, against one `ffprobe`
//    process per file on a sample (goal: 1,000 times faster);
//  - a second listing of the tree as a split folder probes nothing.
// Usage: sfx_scan_bench [tree folder]   (made on first use, then reused)
//        sfx_scan_bench --walk <folder>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/tree.h"
#include "core/config.h"
#include "media/media.h"
#include "platform/process.h"
#include "sfx/durations.h"
#include "sfx/library.h"
#include "sfx/walk_audio.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 100, kPerFolder = 100;  // 10,000 files

void put32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A mono 16-bit WAV of `frames` frames at 8 kHz.
std::string wav_bytes(uint32_t frames) {
    std::string b = "RIFF";
    put32(b, 36 + frames * 2);
    b += "WAVEfmt ";
    put32(b, 16);
    b += std::string("\x01\x00\x01\x00", 4);
    put32(b, 8000);
    put32(b, 16000);
    b += std::string("\x02\x00\x10\x00", 4);
    b += "data";
    put32(b, frames * 2);
    b.append(frames * 2, '\0');
    return b;
}

bool make_tree(const fs::path& root) {
    return cv::bench::tree_once(
        root, "sfx_scan_bench", kFolders, 1, kPerFolder,
        [](int a, int) {
            return fs::path("Пак " + std::to_string(a / 10)) / ("set_" + std::to_string(a));
        },
        [](int c) {
            // Some files the walk leaves out.
            return std::pair{"take " + std::to_string(c) + (c % 10 == 0 ? ".txt" : ".wav"),
                             wav_bytes(800 + static_cast<uint32_t>(c) * 8)};
        });
}

int walk_and_print(const char* root) {
    std::vector<cv::sfx::AudioFile> files;
    cv::sfx::walk_audio_files(root, files);
    std::string out;
    out.reserve(1 << 20);
    char line[64];
    for (const auto& f : files) {
        int n =
            std::snprintf(line, sizeof line, "%llu %lld ", static_cast<unsigned long long>(f.size),
                          static_cast<long long>(f.mtime));
        out.append(line, static_cast<size_t>(n));
        out += f.path;
        out.push_back('\n');
    }
    return ::write(1, out.data(), out.size()) < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--walk") == 0) return walk_and_print(argv[2]);
    fs::path tree = fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::path("build/bench/sfx_tree"));
    if (!make_tree(tree)) {
        std::fprintf(stderr, "sfx_scan_bench: cannot make %s\n", tree.c_str());
        return 1;
    }
    auto program = cv::platform::running_program_path();
    if (!program) return 1;
    const int n = cv::bench::rounds(11);

    // 1. The walk against find.
    const std::vector<std::string> ours{program->string(), "--walk", tree.string()};
    const std::vector<std::string> find{"find", tree.string(), "-printf", "%s %T@ %p\n"};
    auto walk = cv::bench::time_pair(
        n, [&] { cv::bench::run_or_exit("sfx_scan_bench", ours); },
        [&] { cv::bench::run_or_exit("sfx_scan_bench", find); });
    cv::bench::report("sfx_walk_10k_vs_find", walk, "<=1.5", "find -printf \"%s %T@ %p\"");

    // 2. Probing per file against one ffprobe process per file (a sample).
    std::vector<cv::sfx::AudioFile> files;
    cv::sfx::walk_audio_files(tree, files);
    if (files.size() < 100) return 1;
    const size_t sample = 10;
    auto probe = cv::bench::time_pair(
        std::max(3, n / 3),
        [&] {
            for (const auto& f : files)
                if (!cv::media::probe_audio_duration(f.path)) std::exit(1);
        },
        [&] {
            for (size_t i = 0; i < sample; ++i)
                if (!cv::bench::run_tool({"ffprobe", "-v", "error", "-show_entries",
                                          "format=duration", "-of", "csv=p=0", files[i].path}))
                    std::exit(1);
        });
    const double ours_per_file = probe.value / static_cast<double>(files.size());
    const double ffprobe_per_file = probe.floor / static_cast<double>(sample);
    cv::bench::report("sfx_probe_per_file_x1000_vs_ffprobe", ours_per_file * 1000, "ms",
                      ffprobe_per_file, "<1",
                      "one ffprobe process per file (the figure is 1,000 probes in process)");

    // 3. Listings of the tree as a split folder: the first probes every file,
    //    the second nothing.
    const fs::path state = tree.parent_path() / "sfx_scan_state";
    fs::remove_all(state);
    ::setenv("APPDATA", (state / "roaming").c_str(), 1);
    ::setenv("LOCALAPPDATA", (state / "local").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    cv::update_config([&](cv::Config& c) {
        c.sfx_paths = {tree.string()};
        c.split_paths = {tree.string()};
        c.sfx_cloud_sfx = false;
    });
    const uint64_t before = cv::sfx::durations_probed();
    double t0 = cv::bench::now_ms();
    auto rows = cv::sfx::scan_sfx_library(cv::sfx::Section::sfx, true);
    const double first_ms = cv::bench::now_ms() - t0;
    const uint64_t first = cv::sfx::durations_probed() - before;
    double second_ms =
        cv::bench::time_ms(n, [] { cv::sfx::scan_sfx_library(cv::sfx::Section::sfx, true); });
    const uint64_t second = cv::sfx::durations_probed() - before - first;
    std::fprintf(stderr, "sfx_scan_bench: first listing %.1f ms, %llu probes, %zu rows\n", first_ms,
                 static_cast<unsigned long long>(first), rows.size());
    if (first != files.size()) return 1;
    cv::bench::report("sfx_rescan_probes", static_cast<double>(second) / static_cast<double>(n),
                      "files", 0, "-", "files probed by a second listing (goal 0)");
    cv::bench::report("sfx_rescan_10k", second_ms, "ms", walk.value, "-",
                      "the audio walk alone (its process)");
    fs::remove_all(state);
    return second == 0 ? 0 : 1;
}
