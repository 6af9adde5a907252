// subs_projects over 1,000 projects, each with a 300 KB words.json, against
// `cat */project.json > /dev/null` over the same folders. The listing runs
// in this process: its first call reads every words file once, the timed
// calls after it find the media facts kept by size and modification time.
// Goal: within 2x of the floor.
// Usage: subs_projects_bench [home folder]   (made on first use, then reused)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench.h"
#include "bench/subs_home.h"
#include "subs/manage.h"

namespace {

namespace fs = std::filesystem;

constexpr int kProjects = 1000;

// About 300 KB of words: what a half-hour interview gives.
std::string words_json(int seed) {
    std::string w = "{\"words\":[";
    for (int i = 0; w.size() < 300 * 1024; ++i) {
        if (i) w += ',';
        w += "{\"t\":" + std::to_string(i * 0.4) + ",\"e\":" + std::to_string(i * 0.4 + 0.3) +
             ",\"w\":\"слово" + std::to_string((i + seed) % 997) + "\"}";
    }
    return w + "],\"lang\":\"ru\",\"dur\":1800.5,\"w\":1920,\"h\":1080,\"fps\":25}";
}

void make_home(const fs::path& home) {
    fs::path projects = cv::bench::subs_projects_dir(home);
    if (fs::exists(projects / "project 999" / "words.json")) return;
    for (int i = 0; i < kProjects; ++i) {
        std::string n = std::to_string(i);
        fs::path dir = projects / ("project " + n);
        cv::bench::write_text_file(dir / "project.json",
                                   "{\n  \"media\": \"/media/clip " + n +
                                       ".mp4\",\n  \"name\": \"clip " + n +
                                       "\",\n  \"created\": " + std::to_string(1765000000 + i) +
                                       ",\n  \"recipe\": \"live1\",\n  \"state\": \"done\"\n}");
        cv::bench::write_text_file(dir / "words.json", words_json(i));
        cv::bench::write_text_file(dir / "titles.json", "{}");
        cv::bench::write_text_file(dir / "subs.srt", "1\n00:00:00,000 --> 00:00:01,000\nслово\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path home =
        cv::bench::subs_home(argc, argv, "build/bench/subs_projects_home", make_home);
    const fs::path projects = cv::bench::subs_projects_dir(home);

    bool ok = cv::subs::projects_newest_first().size() == kProjects;
    auto list = [&] { ok = cv::subs::projects_newest_first().size() == kProjects && ok; };
    const std::string cat = cv::bench::cat_projects(projects);
    auto floor = [&] { ok = cv::bench::run_tool({"sh", "-c", cat}) && ok; };
    auto pair = cv::bench::time_pair(cv::bench::rounds(9), list, floor);
    if (!ok) {
        std::fprintf(stderr, "subs_projects_bench: the listing or the floor failed\n");
        return 1;
    }
    cv::bench::report("subs_projects_1000", pair, "<=2", "cat */project.json > /dev/null");
    return 0;
}
