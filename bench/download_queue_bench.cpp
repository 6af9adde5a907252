// A 300 MB direct link, probed for real (yt-dlp's own description of the
// link, as the page's probe leaves it), then downloaded through the queue
// and the worker (the description handed to yt-dlp, progress read, file
// placed) against `curl -o` of the same link and against the same yt-dlp
// --load-info-json command run by hand, in turns; and the number of times
// the history file was written during one download.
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
#include "core/json.h"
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
        std::fprintf(stderr, "usage: download_queue_bench <a 300 MB MP4>\n");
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
    const fs::path cache = link_cache_file(key);
    if (auto probed = linkdl_probe(url); !probed || probed->qualities.empty()) {
        std::fprintf(stderr, "download_queue_bench: the probe of %s: %s\n", url.c_str(),
                     probed ? "no qualities" : probed.error().c_str());
        return 1;
    }
    std::string format_id = "0";
    if (auto info = cv::json::parse(cv::read_file(cache).value_or("")); info && info->is_object())
        if (auto f = info->find("formats"); f != info->end() && f->is_array() && !f->empty())
            if (auto id = f->back().find("format_id"); id != f->back().end() && id->is_string())
                format_id = id->get<std::string>();
    const fs::path out = link_download_dir();
    const fs::path by_hand = tmp / "by_hand";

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
    auto floor = [&] {
        std::error_code ec;
        fs::remove_all(by_hand, ec);
        if (!cv::bench::run_tool(
                {"/usr/bin/yt-dlp",
                 "--ignore-config",
                 "--no-playlist",
                 "--cache-dir",
                 (dir / "cache").string(),
                 "--load-info-json",
                 cache.string(),
                 "-f",
                 format_id,
                 "-P",
                 by_hand.string(),
                 "-o",
                 "%(format_id)s.%(ext)s",
                 "--newline",
                 "--progress-template",
                 "download:CVP %(progress.downloaded_bytes)s %(progress.total_bytes)s "
                 "%(progress.total_bytes_estimate)s %(progress.speed)s",
                 "--no-mtime",
                 "--fixup",
                 "never",
                 "--retries",
                 "10",
                 "--fragment-retries",
                 "10"}))
            failed = true;
    };
    const fs::path curl_out = tmp / "curl.out";
    auto curl = [&] {
        if (!cv::bench::run_tool({"curl", "-s", "-f", "-o", curl_out.string(), url})) failed = true;
        std::error_code ec;
        fs::remove(curl_out, ec);
    };
    const int n = cv::bench::rounds(3);
    // A quick run leaves out the second floor (two 300 MB downloads a round).
    if (std::getenv("CV_BENCH_QUICK")) {
        auto p = cv::bench::time_pair(n, ours, curl);
        if (failed) return 1;
        cv::bench::report("linkdl_queue_download_300m", p, "<=1.2", "curl -o of the same link");
    } else {
        auto [v, c, y] = cv::bench::time_turns(n, ours, curl, floor);
        if (failed) return 1;
        cv::bench::report("linkdl_queue_download_300m", v, "ms", c, "<=1.2",
                          "curl -o of the same link");
        cv::bench::report("linkdl_queue_download_vs_ytdlp", v, "ms", y, "<=1.2",
                          "yt-dlp --load-info-json by hand, same host");
    }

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
                      "one 300 MB download: queued, fetching, done");
    return 0;
}
