// The number of times the history file is written during one download of
// a direct link through the queue and the worker (its times, through the
// page server, are download_queue.bench.sh's).
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "bench/downloads.h"
#include "core/files.h"
#include "core/test_fixtures.h"
#include "linkdl/commands.h"
#include "linkdl/download.h"
#include "linkdl/probe.h"
#include "linkdl/state.h"
#include "linkdl/tools.h"
#include "linkdl/url.h"
#include "testing/fake_download_host/fake_download_host.h"

namespace fs = std::filesystem;
using namespace cv::linkdl;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: download_queue_bench <an MP4>\n");
        return 2;
    }
    cv::testing::TempDir tmp;
    cv::testing::ScopedEnv env("CV_LINK_PY", std::nullopt);
    cv::bench::home_below(env, tmp.path());
    cv::testing::FakeHost host;
    {
        cv::testing::FakeFile f;
        f.bytes = cv::read_file(argv[1]).value_or("");
        if (f.bytes.empty()) return 1;
        host.put("/big.mp4", std::move(f));
    }
    const fs::path dir = linkdl_dir();
    cv::bench::place_ytdlp(dir);
    cv::write_file_direct(dir / "deno", "#!/bin/sh\n" + std::string(1'100'000, '#') + "\n");
    fs::permissions(dir / "deno", fs::perms::owner_all);

    link_downloader_state();
    stamp_ytdlp_check();
    const std::string url = host.base() + "/big.mp4";
    const std::string key = link_key(url);
    if (auto probed = linkdl_probe(url); !probed || probed->qualities.empty()) {
        std::fprintf(stderr, "download_queue_bench: the probe of %s: %s\n", url.c_str(),
                     probed ? "no qualities" : probed.error().c_str());
        return 1;
    }
    bool failed = false;
    auto ours = [&] {
        auto item = enqueue_link_download(key, {});
        if (!item) {
            failed = true;
            return;
        }
        for (;;) {
            auto now = find_link_item(item->id);
            if (!now || is_finished_state(now->state)) {
                if (!now || now->state != "done") {
                    std::fprintf(stderr, "download_queue_bench: %s %s\n",
                                 now ? now->err.c_str() : "gone", now ? now->why.c_str() : "");
                    failed = true;
                } else {
                    std::error_code ec;
                    fs::remove(now->path, ec);
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };

    // The history is written at state and stage changes only, never for progress.
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(fd, link_history_path().parent_path().c_str(),
                        IN_MOVED_TO | IN_CLOSE_WRITE);
    ours();
    int saves = 0;
    alignas(inotify_event) char buf[1 << 16];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        for (char* at = buf; at < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(at);
            if ((e->mask & IN_MOVED_TO) && e->len && std::string(e->name) == "linkdl.json") ++saves;
            at += sizeof(inotify_event) + e->len;
        }
    ::close(fd);
    if (failed) return 1;
    cv::bench::report("linkdl_queue_history_saves", saves, "saves", 0, "-",
                      "one download: queued, fetching, done");
    return 0;
}
