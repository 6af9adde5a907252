// The inbox over a home whose Downloads hold 20,000 files (100 folders of
// 200, all of the last days):
//   refresh: one whole refresh (walk, sort, the 400 cut, the reconcile)
//            against `find -printf "%s %T@ %p\n"` over the same folder.
//            Goal: within 2x.
//   idle tick: a tick with nothing changed (the folder stamps only) against
//            `find -maxdepth 0 -printf "%T@"` over the same folders.
// Usage: inbox_bench [home folder]   (made on first use, then reused)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "footage/state.h"
#include "inbox/refresh.h"
#include "inbox/tick.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 100, kFiles = 200;

bool make_home(const fs::path& home) {
    const auto done = home / ".complete";
    if (fs::exists(done)) return true;
    std::fprintf(stderr, "inbox_bench: making %d files in %s\n", kFolders * kFiles, home.c_str());
    fs::remove_all(home);
    for (int a = 0; a < kFolders; ++a) {
        auto dir = home / "Downloads" / ("Папка " + std::to_string(a));
        fs::create_directories(dir);
        for (int c = 0; c < kFiles; ++c) {
            auto file = dir / ("clip " + std::to_string(c) + (c % 4 ? ".mp4" : ".png"));
            int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) return false;
            bool ok = ::write(fd, "frames", 6) == 6;
            ::close(fd);
            if (!ok) return false;
        }
    }
    int fd = ::open(done.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path home =
        fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "cv_inbox_bench");
    if (!make_home(home)) {
        std::fprintf(stderr, "inbox_bench: cannot make %s\n", home.c_str());
        return 1;
    }
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("APPDATA", (home / "appdata").c_str(), 1);
    ::setenv("LOCALAPPDATA", (home / "local").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    cv::footage::rebuild_footage_state_for_tests();
    const int n = cv::bench::rounds(7);
    const std::string downloads = (home / "Downloads").string();

    // A floor that failed timed nothing: the figure stands beside nothing.
    bool floor_failed = false;
    auto refresh = cv::bench::time_pair(
        n, [] { cv::inbox::refresh_inbox(); },
        [&] {
            floor_failed |= !cv::bench::run_tool({"find", downloads, "-printf", "%s %T@ %p\n"});
        });
    cv::bench::report("inbox_refresh_20k", refresh, "<=2", "find -printf over Downloads");

    auto st = cv::inbox::start_tick();
    std::vector<std::string> find_args = {"find"};
    for (const auto& f : cv::inbox::inbox_folders()) find_args.push_back(f);
    for (const char* a : {"-maxdepth", "0", "-printf", "%T@\n"}) find_args.push_back(a);
    bool refreshed = false;
    auto tick = cv::bench::time_pair(
        n, [&] { refreshed |= cv::inbox::tick_once(st); },
        [&] { floor_failed |= !cv::bench::run_tool(find_args); });
    if (floor_failed) {
        std::fprintf(stderr, "inbox_bench: find failed\n");
        return 1;
    }
    cv::bench::report("inbox_idle_tick", tick, "<=1.5",
                      "find -maxdepth 0 over the visited folders");
    if (refreshed) std::fprintf(stderr, "inbox_bench: an idle tick refreshed\n");
    return 0;
}
