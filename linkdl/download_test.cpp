// Whole downloads through the start command and the worker: Debian's
// yt-dlp on DASH fixtures of the fake host (the probe's own description
// handed over with --load-info-json), the engine the program carries, and
// the fake yt-dlp for the odd progress, 403s and cancels.
#include "linkdl/download.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/files.h"
#include "core/text.h"
#include "linkdl/commands.h"
#include "linkdl/probe.h"
#include "linkdl/progress.h"
#include "linkdl/state.h"
#include "linkdl/test_support.h"

namespace cv::linkdl {
namespace {

using test::LinkHome;
using namespace std::chrono_literals;

StartOpts opts_of(uint32_t quality = 0, bool audio_only = false, std::optional<double> from = {},
                  std::optional<double> to = {}, std::optional<std::string> name = {}) {
    StartOpts o;
    o.quality = quality;
    o.audio_only = audio_only;
    o.from = from;
    o.to = to;
    o.name = std::move(name);
    return o;
}

LdItem wait_final(const std::string& id, std::chrono::seconds limit = 120s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto item = find_link_item(id);
        if (!item) return {};
        if (is_finished_state(item->state) || std::chrono::steady_clock::now() > end) return *item;
        std::this_thread::sleep_for(20ms);
    }
}

std::string streams_of(const std::string& file) {
    const std::string cmd =
        "ffprobe -v error -show_entries stream=codec_name:format=duration -of "
        "csv=p=0 '" +
        file + "' 2>&1";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

double seconds_of(const std::string& probe) {
    auto lines = split(probe, '\n');
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!it->empty()) return std::atof(it->c_str());
    return -1;
}

struct Dash : ::testing::Test {
    LinkHome home;
    std::string key;
    void SetUp() override {
        const fs::path fx = home.tmp / "fx";
        ASSERT_TRUE(test::make_dash_fixture(fx, home.host.base(), 10));
        test::serve_folder(home.host, fx);
        home.place_tools("/usr/bin/yt-dlp");
        auto p = linkdl_probe(home.host.base() + "/clip.mpd");
        ASSERT_TRUE(p) << p.error();
        key = p->key;
    }
};

TEST_F(Dash, AQueuedLinkBecomesAnH264FileWithSoundAndTheNextWaits) {
    // Slow enough for progress between start and end: on the loopback the
    // whole clip can otherwise arrive before a first progress report.
    for (const auto& e : fs::directory_iterator(home.tmp / "fx")) {
        cv::testing::FakeFile f = test::served(read_file(e.path()).value_or(""));
        f.throttle_chunk = 16 * 1024;
        f.throttle_pause_ms = 40;
        home.host.put("/" + e.path().filename().string(), std::move(f));
    }
    auto first = enqueue_link_download(key, opts_of());
    auto second = enqueue_link_download(key, opts_of(0, true));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->state, "queued");
    EXPECT_EQ(first->label, "360p");
    EXPECT_EQ(second->label, "Звук");
    const LdItem a = wait_final(first->id), b = wait_final(second->id);
    ASSERT_EQ(a.state, "done") << a.err << " " << a.why;
    ASSERT_EQ(b.state, "done") << b.err << " " << b.why;

    EXPECT_EQ(fs::path(a.path), fs::path(link_download_dir()) / "clip.mp4");
    EXPECT_EQ(streams_of(a.path).substr(0, 9), "h264\naac\n");
    EXPECT_NEAR(seconds_of(streams_of(a.path)), 10, 0.2);
    EXPECT_EQ(a.size, fs::file_size(a.path));
    EXPECT_EQ(a.pct, 1.0);
    EXPECT_TRUE(a.err.empty() && a.why.empty());
    EXPECT_GT(a.done_at, 0u);
    EXPECT_EQ(fs::path(b.path).filename(), "clip.m4a");
    EXPECT_EQ(streams_of(b.path).substr(0, 4), "aac\n");
    for (const auto& item : {a, b})
        EXPECT_FALSE(fs::exists(link_work_folder(link_download_dir(), item.id)));

    // The events: queued, fetching with rising progress, joining, done; the
    // second item starts only after the first has ended.
    std::vector<std::string> states;
    double last_pct = -1;
    bool rising = true;
    std::chrono::steady_clock::time_point first_done{}, second_started{};
    for (const auto& e : home.events("linkdl-item")) {
        const std::string id = e.payload["id"], state = e.payload["state"];
        if (id == a.id) {
            if (states.empty() || states.back() != state) states.push_back(state);
            if (state == "download" && e.payload["stage"] == "Скачиваю") {
                const double pct = e.payload["pct"];
                rising = rising && pct >= last_pct;
                last_pct = pct;
            }
            if (state == "done") first_done = e.at;
        } else if (id == b.id && state == "download" &&
                   second_started == decltype(second_started){}) {
            second_started = e.at;
        }
    }
    EXPECT_EQ(states, (std::vector<std::string>{"queued", "download", "mux", "done"}));
    EXPECT_TRUE(rising);
    EXPECT_GT(last_pct, 0.0);
    EXPECT_GE(second_started, first_done);

    auto saved = read_link_history(read_file(link_history_path()).value_or(""));
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->history.items.size(), 2u);
    EXPECT_EQ(saved->history.items[1].state, "done");
    EXPECT_EQ(saved->history.items[1].path, a.path);
}

TEST_F(Dash, ARangeIsCutToItsLengthAndAVp9PictureIsRecoded) {
    auto cut = enqueue_link_download(key, opts_of(0, false, 2.5, 7.5));
    auto vp9 = enqueue_link_download(key, opts_of(240));
    ASSERT_TRUE(cut && vp9);
    const LdItem c = wait_final(cut->id), v = wait_final(vp9->id);
    ASSERT_EQ(c.state, "done") << c.err << " " << c.why;
    EXPECT_EQ(fs::path(c.path).filename(), "clip 0-02–0-08.mp4");
    EXPECT_NEAR(seconds_of(streams_of(c.path)), 5, 0.15);
    ASSERT_EQ(v.state, "done") << v.err << " " << v.why;
    EXPECT_EQ(fs::path(v.path).filename(), "clip.mp4");
    EXPECT_EQ(streams_of(v.path).substr(0, 9), "h264\naac\n");
    bool recoded = false;
    for (const auto& e : home.events("linkdl-item"))
        recoded = recoded ||
                  (e.payload["id"] == v.id && e.payload["stage"] == "Перевожу в формат DaVinci");
    EXPECT_TRUE(recoded);
}

}  // namespace
}  // namespace cv::linkdl
