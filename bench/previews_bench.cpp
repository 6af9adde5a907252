// Footage previews: the carried engine's basic previews and scrub sheet of a
// 10-minute 1080p H.264 clip against the same ffmpeg commands run by hand,
// and the share of the worker's time spent choosing jobs while it prepares
// 250 items of a 100,000-item library (100 in a quick run; each job costs
// the worker tens of milliseconds beside the choosing, as it publishes the
// library's state twice).
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench.h"
#include "footage/snapshot.h"
#include "footage/state.h"
#include "previews/engine.h"
#include "previews/jobs.h"
#include "previews/service.h"
#include "previews/worker.h"

namespace fs = std::filesystem;
using namespace cv;

namespace {

// Key frames only, tiled into one picture by `vf`: the hover strip and the
// scrub sheet.
bool keyframe_tile(const std::string& in, const std::string& vf, const fs::path& out) {
    return bench::run_tool({"ffmpeg",      "-hide_banner", "-loglevel", "error", "-y",
                            "-skip_frame", "nokey",        "-i",        in,      "-an",
                            "-sn",         "-dn",          "-vf",       vf,      "-frames:v",
                            "1",           "-q:v",         "4",         "-f",    "image2",
                            "-c:v",        "mjpeg",        out.string()});
}

// The engine's own commands for a basic job of this clip (probe, poster with
// its darkness sample, key-frame hover strip), as a user would type them.
bool basic_by_hand(const std::string& clip, const fs::path& out) {
    const std::string in = "file:" + clip;
    return bench::run_tool({"ffprobe", "-v", "error", "-print_format", "json", "-show_format",
                            "-show_streams", "-i", in}) &&
           bench::run_tool({"ffmpeg",
                            "-hide_banner",
                            "-loglevel",
                            "error",
                            "-y",
                            "-ss",
                            "3.000",
                            "-i",
                            in,
                            "-filter_complex",
                            "[0:v]split[a][b];[a]scale=640:360[p];[b]scale=32:18,format=gray[g]",
                            "-map",
                            "[p]",
                            "-frames:v",
                            "1",
                            "-c:v",
                            "libwebp",
                            "-quality",
                            "80",
                            "-f",
                            "webp",
                            (out / "p.webp").string(),
                            "-map",
                            "[g]",
                            "-frames:v",
                            "1",
                            "-f",
                            "rawvideo",
                            "/dev/null"}) &&
           keyframe_tile(in, "fps=0.016667,scale=160:90,setsar=1,tile=10x1", out / "s.jpg");
}

bool scrub_by_hand(const std::string& clip, const fs::path& out) {
    return keyframe_tile("file:" + clip, "fps=0.333333,scale=240:136,setsar=1,tile=10x20",
                         out / "scrub.jpg");
}

Json request(const char* cmd, const std::string& clip, const std::string& key,
             const fs::path& cache) {
    Json r = Json::object();
    r["cmd"] = cmd;
    r["path"] = clip;
    r["key"] = key;
    r["out"] = cache.string();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: previews_bench <clip> <work folder>\n");
        return 2;
    }
    const std::string clip = fs::absolute(argv[1]).string();
    const fs::path work = fs::absolute(argv[2]);
    fs::remove_all(work);
    fs::create_directories(work / "hand");
    setenv("HOME", work.c_str(), 1);
    setenv("APPDATA", (work / "roaming").c_str(), 1);
    setenv("LOCALAPPDATA", (work / "local").c_str(), 1);
    unsetenv("CV_FOOT_PY");
    unsetenv("CV_FOOT_SCRIPT");
    footage::rebuild_footage_state_for_tests();
    const fs::path cache =
        footage::with_footage([](footage::FootageStore& s) { return s.cache_dir; });
    if (!previews::find_preview_engine()) {
        std::fprintf(stderr, "no preview engine (python3, ffmpeg, ffprobe)\n");
        return 1;
    }
    bool ok = true;
    int n = bench::rounds(2);
    // One engine command against its commands by hand, in turns. The basic
    // job's warm-up starts the service and reads the clip into the page
    // cache; the scrub sheet comes after it and needs none.
    auto engine_vs_hand = [&](const char* cmd, auto by_hand, const char* name,
                              const char* floor_name, bool warm) {
        auto engine = [&] {
            auto a = previews::start_preview_service(request(cmd, clip, "long", cache), "long",
                                                     std::chrono::seconds(600));
            ok &= a.has_value();
        };
        auto hand = [&] { ok &= by_hand(clip, work / "hand"); };
        auto m = warm ? bench::time_turns(n, engine, hand) : bench::time_rounds(n, engine, hand);
        bench::report(name, m[0], "ms", m[1], "<=1.5", floor_name);
    };
    engine_vs_hand("basic", basic_by_hand, "previews_basic_1080p_10min",
                   "the same ffprobe and ffmpeg commands by hand", true);
    engine_vs_hand("scrub", scrub_by_hand, "previews_scrub_1080p_10min",
                   "one key-frame-only ffmpeg command with tile", false);
    previews::stop_preview_service();

    // 100,000 items, some of them waiting for their basic previews, made
    // by the fault fake (fast answers: the worst case for the choosing).
    const int waiting = std::getenv("CV_BENCH_QUICK") ? 100 : 250;
    setenv("CV_FOOT_PY", "python3", 1);
    if (auto py = previews::find_on_path("python3")) setenv("CV_FOOT_PY", py->c_str(), 1);
    setenv("CV_FOOT_SCRIPT", fs::absolute("testing/fake_fprev/fake_fprev.py").c_str(), 1);
    const std::string file = (work / "clip.mov").string();
    std::FILE* f = std::fopen(file.c_str(), "w");
    if (f) std::fputs("clip", f), std::fclose(f);
    footage::with_footage([&](footage::FootageStore& s) {
        for (int i = 0; i < 100000; ++i) {
            footage::FootItem item;
            char id[17];
            std::snprintf(id, sizeof id, "%016x", i * 2654435761u);
            item.id = id;
            item.path = file;
            item.name = "clip " + std::to_string(i);
            item.mtime = 1700000000 + i;
            item.ready = i % (100000 / waiting) != 0;
            if (item.ready) item.preview = "/cache/proxies/" + item.id + "_proxy.mp4";
            s.items[item.id] = std::move(item);
        }
        s.conf.cache_limit = 1ull << 40;
    });
    double choosing = 0, publishing = 0, total = 0;
    int jobs = 0;
    double t0 = bench::now_ms();
    for (;;) {
        double c0 = bench::now_ms();
        auto job = footage::with_footage([](footage::FootageStore& s) {
            return previews::choose_preview_job(s, std::chrono::steady_clock::now());
        });
        choosing += bench::now_ms() - c0;
        if (!job) break;
        double p0 = bench::now_ms();
        footage::publish_footage_state();
        publishing += bench::now_ms() - p0;
        ok &= !previews::run_preview_job(*job);
        ++jobs;
    }
    total = bench::now_ms() - t0;
    previews::stop_preview_service();
    if (jobs != waiting) ok = false;
    std::fprintf(stderr,
                 "previews_bench: %d jobs in %.0f ms, choosing %.0f ms, publishing %.0f ms\n", jobs,
                 total, choosing, publishing);
    bench::report("previews_choosing_share_100k", 100.0 * choosing / total, "%", 5.0, "<1",
                  "goal: under 5 % of the time preparing " + std::to_string(waiting) + " items");
    return ok ? 0 : 1;
}
