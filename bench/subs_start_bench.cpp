// subs_start of a new media file beside 2,000 projects, against
// `cat */project.json > /dev/null` over the same project folders. Both run
// as one process each (this program re-runs itself with --start), in
// alternating rounds; the project made by each start is removed before the
// next. Goal: within 2x of the floor.
// Usage: subs_start_bench [home folder]   (made on first use, then reused)
//        subs_start_bench --start <media>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/subs_home.h"
#include "subs/project.h"
#include "subs/start.h"

namespace {

namespace fs = std::filesystem;

constexpr int kProjects = 2000;

// HOME with Documents/Corvanta_Exports/Люмбрук holding kProjects projects,
// each of its own media file.
void make_home(const fs::path& home) {
    fs::path projects = cv::bench::subs_projects_dir(home);
    if (fs::exists(projects / "project 1999" / "project.json")) return;
    for (int i = 0; i < kProjects; ++i) {
        std::string n = std::to_string(i);
        fs::path media = home / "media" / ("clip " + n + ".mp4");
        cv::bench::write_text_file(media, "media " + n);
        cv::bench::write_text_file(
            projects / ("project " + n) / "project.json",
            "{\n  \"media\": \"" + media.string() + "\",\n  \"name\": \"clip " + n +
                "\",\n  \"created\": 1765000000,\n  \"recipe\": \"\",\n  \"state\": \"done\"\n}");
    }
    cv::bench::write_text_file(home / "media" / "new clip.mp4", "new");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--start") {
        auto id = cv::subs::create_subs_project(argv[2], std::nullopt, false);
        return id ? 0 : 1;
    }
    const fs::path home = cv::bench::subs_home(argc, argv, "build/bench/subs_home", make_home);
    const fs::path projects = cv::bench::subs_projects_dir(home);
    const std::string self = fs::absolute(argv[0]).string();
    const std::string media = (home / "media" / "new clip.mp4").string();

    bool ok = true;
    auto start = [&] {
        ok = cv::bench::run_tool({self, "--start", media}) && ok;
        std::error_code ec;
        fs::remove_all(projects / "new clip", ec);
    };
    const std::string cat = cv::bench::cat_projects(projects);
    auto floor = [&] { ok = cv::bench::run_tool({"sh", "-c", cat}) && ok; };
    // The removal is part of each start's round but not of its time.
    std::vector<double> a, b;
    start();
    floor();
    for (int i = 0; i < cv::bench::rounds(15); ++i) {
        double t0 = cv::bench::now_ms();
        ok = cv::bench::run_tool({self, "--start", media}) && ok;
        double t1 = cv::bench::now_ms();
        std::error_code ec;
        fs::remove_all(projects / "new clip", ec);
        double t2 = cv::bench::now_ms();
        floor();
        double t3 = cv::bench::now_ms();
        a.push_back(t1 - t0);
        b.push_back(t3 - t2);
    }
    if (!ok) {
        std::fprintf(stderr, "subs_start_bench: a run failed\n");
        return 1;
    }
    cv::bench::report("subs_start_2000", {cv::bench::median(a), cv::bench::median(b)}, "<=2",
                      "cat */project.json over the same 2,000 folders");
    return 0;
}
