// Loose files: the folder peek of a 20,000-file tree against find printing
// the same facts, a batch of 5,000 thumbnail paths that are already queued
// against the first batch that queued them (repeats are found through a
// set), and posters of loose clips (the first <count> of the clip folder,
// 12 unless given) made by the worker with the carried engine against one
// ffmpeg poster command per clip.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "footage/state.h"
#include "previews/engine.h"
#include "previews/peek.h"
#include "previews/service.h"
#include "previews/thumbs.h"
#include "previews/worker.h"

namespace fs = std::filesystem;
using namespace cv;

namespace {

void touch(const fs::path& p) {
    std::ofstream(p, std::ios::binary) << "x";
}

// 20,000 media files in 200 folders, four levels deep.
void make_tree(const fs::path& root) {
    if (fs::exists(root / ".done")) return;
    fs::remove_all(root);
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 20; ++b) {
            fs::path d = root / ("a" + std::to_string(a)) / ("b" + std::to_string(b)) / "clips";
            fs::create_directories(d);
            for (int i = 0; i < 100; ++i) touch(d / ("clip " + std::to_string(i) + ".mp4"));
        }
    touch(root / ".done");
}

size_t queued() {
    return footage::with_footage([](footage::FootageStore& s) { return s.thumb_queue.size(); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: loose_files_bench <work folder> <clip folder> [count]\n");
        return 2;
    }
    const size_t count = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 12;
    const fs::path work = fs::absolute(argv[1]);
    const fs::path clips = fs::absolute(argv[2]);
    fs::create_directories(work);
    fs::remove_all(work / "home");
    setenv("HOME", (work / "home").c_str(), 1);
    setenv("APPDATA", (work / "home/roaming").c_str(), 1);
    setenv("LOCALAPPDATA", (work / "home/local").c_str(), 1);
    unsetenv("CV_FOOT_PY");
    unsetenv("CV_FOOT_SCRIPT");
    footage::rebuild_footage_state_for_tests();
    if (!previews::find_preview_engine()) {
        std::fprintf(stderr, "no preview engine (python3, ffmpeg, ffprobe)\n");
        return 1;
    }
    bool ok = true;

    const fs::path tree = work / "tree";
    make_tree(tree);
    auto peek = bench::time_pair(
        bench::rounds(5),
        [&] {
            auto r = previews::peek_folder(tree.string());
            ok &= r && r->size() == previews::kPeekFileLimit;
        },
        [&] {
            ok &= bench::run_tool(
                {"find", tree.string(), "-maxdepth", "32", "-printf", "%s %T@ %p\n"});
        });
    bench::report("footage_peek_20000", peek, "<=1.5",
                  "find -maxdepth 32 -printf \"%s %T@ %p\" over the same tree");

    std::vector<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(tree))
        if (e.is_regular_file() && e.path().extension() == ".mp4" && paths.size() < 5000)
            paths.push_back(e.path().string());
    auto thumbs = bench::time_pair(
        bench::rounds(7), [&] { previews::queue_thumbs(paths); },
        [&] {
            previews::cancel_thumbs();
            previews::queue_thumbs(paths);
        });
    ok &= queued() == paths.size();
    bench::report("footage_thumbs_5000_queued", thumbs, "<=1.5",
                  "the first batch of the same 5,000 paths into an empty queue");
    previews::cancel_thumbs();

    std::vector<std::string> loose;
    for (const auto& e : fs::directory_iterator(clips))
        if (e.path().extension() == ".mp4") loose.push_back(e.path().string());
    std::sort(loose.begin(), loose.end());
    if (loose.size() > count) loose.resize(count);
    const fs::path cache =
        footage::with_footage([](footage::FootageStore& s) { return s.cache_dir; });
    const fs::path hand = work / "hand";
    fs::create_directories(hand);
    auto posters = bench::time_pair(
        bench::rounds(2),
        [&] {
            fs::remove_all(cache / "posters");
            fs::create_directories(cache / "posters");
            previews::queue_thumbs(loose);
            while (previews::preview_worker_pass() == previews::PassOutcome::thumb) {
            }
            size_t made = 0;
            for (const auto& e : fs::directory_iterator(cache / "posters"))
                made += e.is_regular_file();
            ok &= made == loose.size();
        },
        [&] {
            int i = 0;
            for (const auto& clip : loose)
                ok &= bench::run_tool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-ss",
                                       "0.200", "-i", clip, "-vf", "scale=640:360", "-frames:v",
                                       "1", "-c:v", "libwebp", "-quality", "80",
                                       (hand / (std::to_string(i++) + ".webp")).string()});
        });
    previews::stop_preview_service();
    bench::report("footage_thumbs_" + std::to_string(loose.size()) + "_clips", posters, "<=1.5",
                  "one ffmpeg poster command per clip");
    return ok ? 0 : 1;
}
