// Whole downloads through the start command and the worker: Debian's
// yt-dlp on DASH fixtures of the fake host (the probe's own description
// handed over with --load-info-json), the engine the program carries, and
// the fake yt-dlp for the odd progress, 403s and cancels.
#include "linkdl/download.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <thread>

#include "core/files.h"
#include "core/text.h"
#include "linkdl/child.h"
#include "linkdl/commands.h"
#include "linkdl/cookies.h"
#include "linkdl/probe.h"
#include "linkdl/progress.h"
#include "linkdl/state.h"
#include "linkdl/test_support.h"
#include "linkdl/url.h"

namespace cv::linkdl {
namespace {

using namespace test;
using namespace std::chrono_literals;

struct Dash : ::testing::Test {
    LinkHome home;
    std::string key;
    void SetUp() override {
        const fs::path fx = home.tmp / "fx";
        ASSERT_TRUE(test::make_dash_fixture(fx, home.host.base(), 10));
        test::serve_folder(home.host, fx);
        // Segments trickle in, so the fetch lasts past a few 200 ms progress windows.
        for (const auto& e : fs::directory_iterator(fx)) {
            if (e.path().extension() != ".m4s") continue;
            cv::testing::FakeFile f = test::served(read_file(e.path()).value_or(""));
            f.throttle_chunk = 2048;
            f.throttle_pause_ms = 20;
            home.host.put("/" + e.path().filename().string(), std::move(f));
        }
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

    // The events: queued, fetching with progress that never falls (the
    // audio's file starting afresh, a revised estimate) and ends whole,
    // joining, done; the second item starts only after the first has ended.
    std::vector<std::string> states;
    double last_pct = -1;
    bool rising = true;
    std::string fractions;
    std::chrono::steady_clock::time_point first_done{}, second_started{};
    for (const auto& e : home.events("linkdl-item")) {
        const std::string id = e.payload["id"], state = e.payload["state"];
        if (id == a.id) {
            if (states.empty() || states.back() != state) states.push_back(state);
            if (state == "download" && e.payload["stage"] == "Скачиваю") {
                const double pct = e.payload["pct"];
                rising = rising && pct >= last_pct;
                last_pct = pct;
                fractions += std::to_string(pct) + " ";
            }
            if (state == "done") first_done = e.at;
        } else if (id == b.id && state == "download" &&
                   second_started == decltype(second_started){}) {
            second_started = e.at;
        }
    }
    EXPECT_EQ(states, (std::vector<std::string>{"queued", "download", "mux", "done"}));
    EXPECT_TRUE(rising) << fractions;
    EXPECT_EQ(last_pct, 1.0) << fractions;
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
    // Every frame of the 5 s at 25 a second, the one on screen at 2.5 s
    // and the last one included: the picture is as long as the sound.
    const std::string frames = command_output(
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
        "stream=nb_read_frames,start_time,duration -of csv=p=0 '" +
        c.path + "'");
    EXPECT_EQ(frames, "0.000000,5.000000,125\n");
    ASSERT_EQ(v.state, "done") << v.err << " " << v.why;
    EXPECT_EQ(fs::path(v.path).filename(), "clip.mp4");
    EXPECT_EQ(streams_of(v.path).substr(0, 9), "h264\naac\n");
    bool recoded = false;
    for (const auto& e : home.events("linkdl-item"))
        recoded = recoded ||
                  (e.payload["id"] == v.id && e.payload["stage"] == "Перевожу в формат DaVinci");
    EXPECT_TRUE(recoded);
}

// A download folder on a file system of its own, a few hundred KiB large
// (mounting needs root: the test is skipped without it).
struct SmallDisk {
    fs::path dir;
    bool mounted = false;
    explicit SmallDisk(fs::path where) : dir(std::move(where)) {
        fs::create_directories(dir);
        mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") == 0;
    }
    ~SmallDisk() {
        if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
    }
    uint64_t used() const {
        struct statvfs v {};
        if (::statvfs(dir.c_str(), &v) != 0) return ~0ull;
        return (v.f_blocks - v.f_bfree) * v.f_frsize;
    }
};

// A body larger than the disk, for a fetch that runs out of space.
std::string larger_than_the_disk() {
    std::string junk(1024 * 1024, '\0');
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(i * 7919 >> 3);
    return junk;
}

// The clip cut to two thirds, then whole, at `path` (with or without a
// Content-Length): the cut one fails "incomplete" and leaves nothing behind,
// the whole one is done with its bytes.
void expect_only_the_whole_clip_done(LinkHome& home, const std::string& path,
                                     const std::string& key, const std::string& media,
                                     bool no_length) {
    const std::string cut = media.substr(0, media.size() * 2 / 3);
    for (const auto& [bytes, state] :
         std::vector<std::pair<std::string, std::string>>{{cut, "error"}, {media, "done"}}) {
        SCOPED_TRACE(state);
        cv::testing::FakeFile f = test::served(bytes);
        f.no_length = no_length;
        home.host.put(path, f);
        auto item = enqueue_link_download(key, opts_of());
        ASSERT_TRUE(item);
        const LdItem end = wait_final(item->id);
        ASSERT_EQ(end.state, state) << end.err << " " << end.why;
        if (state == "done") {
            EXPECT_EQ(read_file(end.path).value_or(""), media);
            std::error_code ec;
            fs::remove(end.path, ec);
        } else {
            EXPECT_EQ(end.err, "incomplete");
            EXPECT_FALSE(fs::exists(fs::path(link_download_dir()) / "Ролик.mp4"));
            EXPECT_FALSE(fs::exists(link_work_folder(link_download_dir(), end.id)));
        }
    }
}

// A progressive MP4 on the fake host and a description of it written the
// way a probe leaves it, so the real yt-dlp fetches it with --load-info-json.
struct Progressive : ::testing::Test {
    LinkHome home;
    std::string key;
    std::string media;
    const std::string link_path = "/v.mp4";
    void SetUp() override {
        const fs::path clip = home.tmp / "v.mp4";
        media = write_progressive_mp4(clip);
        ASSERT_FALSE(media.empty());
        home.host.put(link_path, test::served(media));
        home.place_tools("/usr/bin/yt-dlp");
        describe("avc1.42001e");
    }
    // The cached probe of the link, with the picture's codec and the length as given.
    void describe(const std::string& vcodec, double duration = 4) {
        const std::string url = home.host.base() + link_path;
        key = link_key(url);
        Json f = {{"format_id", "18"},
                  {"url", url},
                  {"ext", "mp4"},
                  {"vcodec", vcodec},
                  {"acodec", "mp4a.40.2"},
                  {"protocol", "http"},
                  {"height", 180},
                  {"width", 320},
                  {"http_headers", {{"User-Agent", "Mozilla/5.0 test"}, {"X-Cv-Test", "1"}}}};
        Json info = {{"id", "v"},
                     {"title", "Ролик"},
                     {"extractor", "generic"},
                     {"extractor_key", "Generic"},
                     {"webpage_url", url},
                     {"original_url", url},
                     {"duration", duration},
                     {"formats", Json::array({f})}};
        fs::create_directories(link_cache_file(key).parent_path());
        write_file_direct(link_cache_file(key), json::dump(info));
    }
};

TEST_F(Progressive, AProgressiveH264FileIsPlacedWithoutTheEngine) {
    home.env.set("CV_LINK_PY", (home.tmp / "no-python").string());  // no engine at all
    auto item = enqueue_link_download(key, opts_of());
    ASSERT_TRUE(item);
    const LdItem done = wait_final(item->id);
    ASSERT_EQ(done.state, "done") << done.err << " " << done.why;
    EXPECT_EQ(fs::path(done.path).filename(), "Ролик.mp4");
    EXPECT_EQ(read_file(done.path).value_or(""), media);
    for (const auto& e : home.events("linkdl-item")) EXPECT_NE(e.payload["state"], "mux");

    // Anything else needs the engine: refused before any folder exists.
    describe("vp9");
    std::error_code ec;
    fs::remove_all(link_download_dir(), ec);
    auto vp9 = enqueue_link_download(key, opts_of());
    const LdItem refused = wait_final(vp9->id);
    EXPECT_EQ(refused.state, "error");
    EXPECT_EQ(refused.err, "no_engine");
    EXPECT_FALSE(fs::exists(link_download_dir()));
}

TEST_F(Progressive, AFileShorterThanTheProbeSaidIsNotDone) {
    // The site's page promised 5 s; the file holds 4.
    describe("avc1.42001e", 5);
    auto item = enqueue_link_download(key, opts_of());
    ASSERT_TRUE(item);
    const LdItem failed = wait_final(item->id);
    EXPECT_EQ(failed.state, "error");
    EXPECT_EQ(failed.err, "incomplete");
    EXPECT_EQ(failed.err_text, link_error_message("incomplete"));
    EXPECT_FALSE(fs::exists(fs::path(link_download_dir()) / "Ролик.mp4"));
    // Nothing of it is kept for a resume: a retry fetches it whole again.
    EXPECT_FALSE(fs::exists(link_work_folder(link_download_dir(), failed.id)));
}

TEST_F(Progressive, AResultWithoutAKnownLengthIsReadThroughBeforeItIsDone) {
    // The site names no length, and the server sends the first two thirds
    // of the clip, whose index still promises all 4 s.
    describe("avc1.42001e", 0);
    expect_only_the_whole_clip_done(home, link_path, key, media, false);
}

TEST_F(Progressive, AFullDiskKeepsNothingOfTheDownload) {
    SmallDisk disk(home.tmp / "small");
    if (!disk.mounted) GTEST_SKIP() << "no tmpfs mount here";
    set_link_download_dir(disk.dir.string());
    home.host.put(link_path, test::served(larger_than_the_disk()));
    auto item = enqueue_link_download(key, opts_of());
    ASSERT_TRUE(item);
    const LdItem failed = wait_final(item->id);
    EXPECT_EQ(failed.state, "error");
    EXPECT_EQ(failed.err, "disk") << failed.why;
    EXPECT_EQ(failed.err_text, link_error_message("disk"));
    // The space the user is asked to free is not held by the program.
    EXPECT_FALSE(fs::exists(link_work_folder(disk.dir, failed.id)));
    EXPECT_LT(disk.used(), 16u * 1024);
}

TEST_F(Progressive, ASlowLinkGoesOnAndIsShownSlow) {
    // Any rate is slow after a second; the clip takes a few seconds to come.
    set_fetch_limits({.slow_after = 1s, .slow_window = 1s, .slow_rate = 1e12});
    cv::testing::FakeFile slow = test::served(media);
    slow.throttle_chunk = std::max<size_t>(media.size() / 100, 1024);
    slow.throttle_pause_ms = 40;
    home.host.put(link_path, slow);
    auto item = enqueue_link_download(key, opts_of());
    ASSERT_TRUE(item);
    const LdItem done = wait_final(item->id);
    ASSERT_EQ(done.state, "done") << done.err << " " << done.why;
    EXPECT_EQ(read_file(done.path).value_or(""), media);
    bool noted = false;
    for (const auto& e : home.events("linkdl-item"))
        noted = noted || (e.payload["id"] == done.id && e.payload["stage"] == kSlowStage);
    EXPECT_TRUE(noted);
}

TEST_F(Progressive, ASegmentIsCutStraightFromTheAddressWithTheSiteHeaders) {
    auto item = enqueue_link_download(key, opts_of(0, false, 1.0, 3.0));
    ASSERT_TRUE(item);
    const LdItem done = wait_final(item->id);
    ASSERT_EQ(done.state, "done") << done.err << " " << done.why;
    EXPECT_EQ(fs::path(done.path).filename(), "Ролик 0-01–0-03.mp4");
    EXPECT_NEAR(seconds_of(streams_of(done.path)), 2, 0.15);
    // The engine read the address itself, with the format's headers; the
    // headers file went with the run.
    bool with_header = false;
    for (const auto& r : home.host.requests_for(link_path))
        for (const auto& [name, value] : r.headers)
            with_header = with_header || (name == "X-Cv-Test" && value == "1");
    EXPECT_TRUE(with_header);
    EXPECT_FALSE(fs::exists(link_work_folder(link_download_dir(), done.id)));
}

TEST_F(Progressive, ARetryOfAFailedFetchResumesItsPart) {
    cv::testing::FakeFile cut = test::served(media);
    cut.cut_after = 5000;
    cut.cut_times = 1000;
    home.host.put(link_path, cut);
    auto item = enqueue_link_download(key, opts_of());
    const LdItem failed = wait_final(item->id);
    ASSERT_EQ(failed.state, "error");
    const fs::path work = link_work_folder(link_download_dir(), failed.id);
    const fs::path part = work / "18.mp4.part";
    ASSERT_TRUE(fs::exists(part));
    const uintmax_t kept = fs::file_size(part);
    EXPECT_GT(kept, 0u);
    EXPECT_GT(failed.pct, 0.0);

    home.host.put(link_path, test::served(media));
    auto again = linkdl_retry(failed.id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, failed.id);
    const LdItem done = wait_final(failed.id);
    ASSERT_EQ(done.state, "done") << done.err << " " << done.why;
    EXPECT_EQ(read_file(done.path).value_or(""), media);
    const auto asked = home.host.requests_for(link_path);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().range, "bytes=" + std::to_string(kept) + "-");
    EXPECT_FALSE(fs::exists(work));
}

// A link that is the media file itself, as yt-dlp's generic reader
// describes it ("direct"): the program fetches it, and the fake yt-dlp,
// which only answers probes, would leave no file if it were asked to.
struct DirectLink : ::testing::Test {
    LinkHome home;
    std::string key, media, url;
    fs::path fetch_log;
    const std::string link_path = "/v.mp4";
    void SetUp() override {
        const fs::path clip = home.tmp / "v.mp4";
        media = write_progressive_mp4(clip);
        ASSERT_FALSE(media.empty());
        serve();
        home.place_tools();
        url = home.host.base() + link_path;
        key = link_key(url);
        describe(media.size());
        fetch_log = home.tmp / "fetch.log";
        home.env.set("CV_FAKE_YTDLP_MODE", "probe");
        home.env.set("CV_FAKE_YTDLP_JSON", (home.tmp / "info.json").string());
        home.env.set("CV_FAKE_YTDLP_FETCH_LOG", fetch_log.string());
    }
    // The link's description as the probe leaves it (and as yt-dlp gives
    // it when the link is read again), with the file's length when stated.
    void describe(std::optional<uint64_t> filesize) {
        Json f = {{"format_id", "mp4"},
                  {"url", url},
                  {"ext", "mp4"},
                  {"vcodec", "avc1.42001e"},
                  {"acodec", "mp4a.40.2"},
                  {"protocol", "http"},
                  {"height", 180},
                  {"width", 320},
                  {"http_headers", {{"User-Agent", "Mozilla/5.0 test"}, {"X-Cv-Test", "1"}}}};
        if (filesize) f["filesize"] = *filesize;
        Json info = {{"id", "v"},
                     {"title", "Ролик"},
                     {"extractor", "generic"},
                     {"extractor_key", "Generic"},
                     {"direct", true},
                     {"webpage_url", url},
                     {"original_url", url},
                     {"duration", 4},
                     {"formats", Json::array({f})}};
        write_file_direct(home.tmp / "info.json", json::dump(info));
        fs::create_directories(link_cache_file(key).parent_path());
        write_file_direct(link_cache_file(key), json::dump(info));
    }
    // The clip in chunks, so a fetch lasts past a few progress windows.
    void serve(cv::testing::FakeFile f = {}) {
        f.bytes = media;
        if (f.throttle_chunk == 0) {
            f.throttle_chunk = 8 * 1024;
            f.throttle_pause_ms = 25;
        }
        home.host.put(link_path, std::move(f));
    }
    bool ytdlp_fetched() const { return !read_file(fetch_log).value_or("").empty(); }
    std::vector<std::string> stages_of(const std::string& id) const {
        std::vector<std::string> stages;
        for (const auto& e : home.events("linkdl-item")) {
            if (e.payload["id"] != id) continue;
            std::string stage = e.payload["stage"];
            if (stages.empty() || stages.back() != stage) stages.push_back(stage);
        }
        return stages;
    }
};

TEST_F(DirectLink, TheFileIsFetchedWithoutYtdlpWithItsProgressAndTheSiteHeaders) {
    home.env.set("CV_LINK_PY", (home.tmp / "no-python").string());  // no engine either
    auto item = enqueue_link_download(key, opts_of());
    ASSERT_TRUE(item);
    const LdItem done = wait_final(item->id);
    ASSERT_EQ(done.state, "done") << done.err << " " << done.why;
    EXPECT_EQ(fs::path(done.path), fs::path(link_download_dir()) / "Ролик.mp4");
    EXPECT_EQ(read_file(done.path).value_or(""), media);
    EXPECT_EQ(done.size, media.size());
    EXPECT_FALSE(ytdlp_fetched());
    EXPECT_FALSE(fs::exists(link_work_folder(link_download_dir(), done.id)));

    // Rising figures on the way, one of them part-way, the whole file at the end.
    double last_pct = -1;
    bool rising = true, part_way = false;
    uint64_t last_got = 0;
    for (const auto& e : home.events("linkdl-item")) {
        if (e.payload["id"] != done.id) continue;
        EXPECT_NE(e.payload["state"], "mux");
        if (e.payload["stage"] != "Скачиваю") continue;
        const double pct = e.payload["pct"];
        rising = rising && pct >= last_pct;
        part_way = part_way || (pct > 0 && pct < 1);
        last_pct = pct;
        last_got = e.payload["got"];
        EXPECT_EQ(e.payload["total"], media.size());
    }
    EXPECT_TRUE(rising);
    EXPECT_TRUE(part_way);
    EXPECT_EQ(last_got, media.size());
    EXPECT_EQ(stages_of(done.id), (std::vector<std::string>{"В очереди", "Скачиваю", ""}));

    const auto asked = home.host.requests_for(link_path);
    ASSERT_EQ(asked.size(), 1u);
    bool with_header = false, with_agent = false;
    for (const auto& [name, value] : asked.front().headers) {
        with_header = with_header || (name == "X-Cv-Test" && value == "1");
        with_agent = with_agent || (name == "User-Agent" && value == "Mozilla/5.0 test");
    }
    EXPECT_TRUE(with_header);
    EXPECT_TRUE(with_agent);
}

// The host breaks off after 30,000 bytes, its last ones within the pause
// between progress reports: the failed item still tells what its part holds.
TEST_F(DirectLink, ABrokenTransferKeepsItsPartAndTheRetryAsksForTheRest) {
    cv::testing::FakeFile cut;
    cut.cut_after = 30000;
    cut.cut_times = 1;
    cut.throttle_chunk = 10000;
    cut.throttle_pause_ms = 20;
    serve(cut);
    auto item = enqueue_link_download(key, opts_of());
    const LdItem failed = wait_final(item->id);
    ASSERT_EQ(failed.state, "error");
    EXPECT_EQ(failed.err, "network");
    EXPECT_EQ(failed.err_text, link_error_message("network"));
    const fs::path work = link_work_folder(link_download_dir(), failed.id);
    ASSERT_TRUE(fs::exists(work / "mp4.mp4.part"));
    EXPECT_EQ(fs::file_size(work / "mp4.mp4.part"), 30000u);
    EXPECT_EQ(failed.got, 30000u);
    EXPECT_DOUBLE_EQ(failed.pct, 30000.0 / static_cast<double>(media.size()));
    EXPECT_FALSE(fs::exists(fs::path(link_download_dir()) / "Ролик.mp4"));

    ASSERT_TRUE(linkdl_retry(failed.id));
    const LdItem done = wait_final(failed.id);
    ASSERT_EQ(done.state, "done") << done.err << " " << done.why;
    EXPECT_EQ(read_file(done.path).value_or(""), media);
    const auto asked = home.host.requests_for(link_path);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked.back().range, "bytes=30000-");
    EXPECT_FALSE(fs::exists(work));
    EXPECT_FALSE(ytdlp_fetched());
}

TEST_F(DirectLink, RefusalsEndAsTheirKindsAndOne403ReadsTheLinkAgain) {
    struct Case {
        int status;
        int times;
        std::string state, err;
    };
    for (const Case& c : std::vector<Case>{{404, 1, "error", "unavailable"},
                                           {503, 1, "error", "network"},
                                           {403, 1, "done", ""},
                                           {403, 2, "error", "unknown"}}) {
        SCOPED_TRACE(c.status);
        cv::testing::FakeFile f;
        f.first_status = c.status;
        f.first_status_times = c.times;
        serve(f);
        auto item = enqueue_link_download(key, opts_of());
        ASSERT_TRUE(item);
        const LdItem end = wait_final(item->id);
        EXPECT_EQ(end.state, c.state) << end.err << " " << end.why;
        EXPECT_EQ(end.err, c.err);
        if (c.status == 403) {
            // Read again once, through the probe, after the first refusal.
            const auto stages = stages_of(item->id);
            EXPECT_EQ(std::count(stages.begin(), stages.end(), "Разбираю ссылку"), 1);
            if (c.times == 2) {
                EXPECT_EQ(end.why, "unable to download video data: HTTP Error 403: Forbidden");
            }
        }
        if (end.state == "done") {
            EXPECT_EQ(read_file(end.path).value_or(""), media);
            std::error_code ec;
            fs::remove(end.path, ec);
        } else {
            EXPECT_FALSE(fs::exists(fs::path(link_download_dir()) / "Ролик.mp4"));
            // Nothing fetched to resume from: no hidden folder stays behind.
            EXPECT_FALSE(fs::exists(link_work_folder(link_download_dir(), item->id)));
        }
    }
    EXPECT_FALSE(ytdlp_fetched());
}

// The address that was a video when the link was read answers a web page
// now (a sign-in or error page with a 200 and its length): nothing of it is
// kept, whether the description states the file's length or not.
TEST_F(DirectLink, AWebPageInPlaceOfTheFileIsNeverAFinishedVideo) {
    const std::string page = "<!doctype html><html><body>Sign in to continue</body></html>\n";
    struct Case {
        const char* what;
        std::optional<uint64_t> filesize;
    };
    for (const Case& c : {Case{"length stated", media.size()}, Case{"no length stated", {}}}) {
        SCOPED_TRACE(c.what);
        describe(c.filesize);
        home.host.put(link_path, test::served(page));
        auto item = enqueue_link_download(key, opts_of());
        ASSERT_TRUE(item);
        const LdItem end = wait_final(item->id);
        EXPECT_EQ(end.state, "error");
        EXPECT_EQ(end.err, "unavailable");
        EXPECT_EQ(end.err_text, link_error_message("unavailable"));
        EXPECT_FALSE(fs::exists(fs::path(link_download_dir()) / "Ролик.mp4"));
        const fs::path work = link_work_folder(link_download_dir(), end.id);
        EXPECT_FALSE(fs::exists(work / "mp4.mp4.part"));
        EXPECT_FALSE(fs::exists(work / "mp4.mp4"));
    }
    EXPECT_FALSE(ytdlp_fetched());
}

TEST_F(DirectLink, ACancelStopsAStalledTransferAndTakesItsFolder) {
    cv::testing::FakeFile stalled;
    stalled.stall_after = 16 * 1024;
    stalled.stall_times = 1;
    serve(stalled);
    auto item = enqueue_link_download(key, opts_of());
    ASSERT_TRUE(item);
    // No bytes arrive after the first ones: only the idle checks can see the mark.
    for (int i = 0; i < 6000; ++i) {
        auto now = find_link_item(item->id);
        if (now && now->got >= 16 * 1024) break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(find_link_item(item->id)->got, 16u * 1024);
    ASSERT_TRUE(linkdl_cancel(item->id));
    const LdItem stopped = wait_final(item->id);
    home.host.release_stalls();
    EXPECT_EQ(stopped.state, "canceled");
    EXPECT_EQ(stopped.err_text, "Отменено");
    EXPECT_FALSE(fs::exists(link_work_folder(link_download_dir(), stopped.id)));
}

TEST_F(DirectLink, AStalePartLargerThanTheFileIsFetchedAgainWhole) {
    cv::testing::FakeFile missing;
    missing.first_status = 404;
    missing.first_status_times = 1;
    serve(missing);
    auto item = enqueue_link_download(key, opts_of());
    const LdItem failed = wait_final(item->id);
    ASSERT_EQ(failed.state, "error");
    const fs::path work = link_work_folder(link_download_dir(), failed.id);
    write_file_direct(work / "mp4.mp4.part", std::string(media.size() + 5000, 'x'));
    ASSERT_TRUE(linkdl_retry(failed.id));
    const LdItem done = wait_final(failed.id);
    ASSERT_EQ(done.state, "done") << done.err << " " << done.why;
    EXPECT_EQ(read_file(done.path).value_or(""), media);
}

TEST_F(DirectLink, ABodyWithoutALengthIsReadThroughBeforeItIsDone) {
    // No Content-Length and no length stated: the connection's end is the
    // file's, and a cut clip's index still promises the 4 s the link's
    // description names.
    describe(std::nullopt);
    expect_only_the_whole_clip_done(home, link_path, key, media, true);
    EXPECT_FALSE(ytdlp_fetched());

    // With the length stated, the same short body is a broken transfer:
    // its part stays for the retry.
    describe(media.size());
    cv::testing::FakeFile cut = test::served(media.substr(0, media.size() / 2));
    cut.no_length = true;
    home.host.put(link_path, cut);
    auto item = enqueue_link_download(key, opts_of());
    ASSERT_TRUE(item);
    const LdItem failed = wait_final(item->id);
    EXPECT_EQ(failed.state, "error");
    EXPECT_EQ(failed.err, "network") << failed.why;
    EXPECT_EQ(fs::file_size(link_work_folder(link_download_dir(), failed.id) / "mp4.mp4.part"),
              media.size() / 2);
}

TEST_F(DirectLink, AFullDiskKeepsNothingOfTheDownloadAndARetryStartsOver) {
    SmallDisk disk(home.tmp / "small");
    if (!disk.mounted) GTEST_SKIP() << "no tmpfs mount here";
    set_link_download_dir(disk.dir.string());
    const std::string junk = larger_than_the_disk();
    describe(junk.size());
    home.host.put(link_path, test::served(junk));
    auto item = enqueue_link_download(key, opts_of());
    ASSERT_TRUE(item);
    const LdItem failed = wait_final(item->id);
    EXPECT_EQ(failed.state, "error");
    EXPECT_EQ(failed.err, "disk") << failed.why;
    EXPECT_FALSE(fs::exists(link_work_folder(disk.dir, failed.id)));
    EXPECT_LT(disk.used(), 16u * 1024);

    // Room again: the retry asks for the whole file, not the rest of a part.
    describe(media.size());
    serve();
    ASSERT_TRUE(linkdl_retry(failed.id));
    const LdItem done = wait_final(failed.id);
    ASSERT_EQ(done.state, "done") << done.err << " " << done.why;
    EXPECT_EQ(read_file(done.path).value_or(""), media);
    EXPECT_EQ(home.host.requests_for(link_path).back().range, "");
}

TEST(ReadThrough, FramecrcLinesGiveEachStreamsEnd) {
    FramecrcEnds r;
    for (const char* line : {"#software: Lavf59.27.100", "#tb 0: 1/25", "#media_type 0: video",
                             "#tb 1: 1/44100", "#stream#, dts, pts, duration, size, hash",
                             "0,          0,          0,        1,    86400, 0x1", "",
                             "1,          0,          0,     1024,     4096, 0x2",
                             "0,         99,         99,        1,    86400, 0x3",
                             "1,     175104,     175104,      896,     3584, 0x4"})
        EXPECT_TRUE(r.take(line)) << line;
    ASSERT_EQ(r.ends.size(), 2u);
    EXPECT_DOUBLE_EQ(r.ends[0], 4.0);               // frame 99 of 25 a second, and its own
    EXPECT_DOUBLE_EQ(r.ends[1], 176000.0 / 44100);  // the last sound frame's end
    // A frame of a stream whose time base never came, or another shape, is not read.
    for (const char* odd : {"2, 0, 0, 1, 10, 0x5", "0, x, y, 1, 10, 0x6", "0, 1"})
        EXPECT_FALSE(r.take(odd)) << odd;
}

TEST(DirectLinkChoice, OnlyAPlainFileLinkOfOneHttpFormatIsFetchedByTheProgram) {
    LinkHome home;  // the remembered browsers are read from its folder
    const Json base = {{"extractor_key", "Generic"},
                       {"direct", true},
                       {"webpage_url", "https://files.example.com/v.mp4"}};
    LinkFormat f;
    f.format_id = "mp4";
    f.ext = "mp4";
    f.protocol = "https";
    f.url = "https://files.example.com/v.mp4";
    struct Case {
        const char* what;
        Json info;
        std::vector<LinkFormat> chosen;
        bool itself;
    };
    auto with = [&](const char* name, Json value) {
        Json i = base;
        i[name] = std::move(value);
        return i;
    };
    auto format = [&](auto change) {
        LinkFormat g = f;
        change(g);
        return std::vector<LinkFormat>{g};
    };
    const std::vector<Case> cases = {
        {"a file link", base, {f}, true},
        {"its extractor in another case", with("extractor_key", "generic"), {f}, true},
        {"no direct mark",
         [&] {
             Json i = base;
             i.erase("direct");
             return i;
         }(),
         {f},
         false},
        {"direct false", with("direct", false), {f}, false},
        {"a site's page", with("extractor_key", "Youtube"), {f}, false},
        {"picture and sound apart", base, {f, f}, false},
        {"nothing chosen", base, {}, false},
        {"a playlist protocol", base, format([](LinkFormat& g) { g.protocol = "m3u8_native"; }),
         false},
        {"an address of another scheme", base,
         format([](LinkFormat& g) { g.url = "ftp://files.example.com/v.mp4"; }), false},
        {"an id with a folder in it", base, format([](LinkFormat& g) { g.format_id = "../v"; }),
         false},
        {"an id with a leading dot", base, format([](LinkFormat& g) { g.format_id = ".x"; }),
         false},
        {"no extension", base, format([](LinkFormat& g) { g.ext.clear(); }), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fetches_link_itself(c.info, c.chosen), c.itself) << c.what;
    // A site whose cookies were needed once is left to yt-dlp, which reads them.
    remember_cookie_browser("https://files.example.com/v.mp4", "firefox");
    EXPECT_FALSE(fetches_link_itself(base, {f}));
}

// The fake yt-dlp as the downloader: its fetch prints what a test gives it.
struct Scripted : ::testing::Test {
    LinkHome home;
    std::string key, movie;
    fs::path src, lines, log, refusals;
    void SetUp() override {
        home.place_tools();
        src = home.tmp / "src";
        fs::create_directories(src);
        // A real clip: a result is read through when no length holds it.
        movie = write_progressive_mp4(src / "18.mp4");
        ASSERT_FALSE(movie.empty());
        lines = home.tmp / "lines.txt";
        log = home.tmp / "fetch.log";
        refusals = home.tmp / "403";
        const std::string url = "https://video.example.com/watch?v=1";
        key = link_key(url);
        Json f = {{"format_id", "18"},     {"url", "https://cdn.example.com/18"},
                  {"ext", "mp4"},          {"vcodec", "avc1.42001e"},
                  {"acodec", "mp4a.40.2"}, {"protocol", "https"},
                  {"height", 360},         {"filesize", 1000}};
        Json info = {{"id", "1"},           {"title", "Клип"}, {"webpage_url", url},
                     {"original_url", url}, {"duration", 4},   {"formats", Json::array({f})}};
        write_file_direct(home.tmp / "info.json", json::dump(info));
        fs::create_directories(link_cache_file(key).parent_path());
        write_file_direct(link_cache_file(key), json::dump(info));
        for (auto [k, v] : std::initializer_list<std::pair<const char*, std::string>>{
                 {"CV_FAKE_YTDLP_MODE", "probe"},
                 {"CV_FAKE_YTDLP_JSON", (home.tmp / "info.json").string()},
                 {"CV_FAKE_YTDLP_FETCH_SRC", src.string()},
                 {"CV_FAKE_YTDLP_FETCH_LINES", lines.string()},
                 {"CV_FAKE_YTDLP_FETCH_LOG", log.string()},
                 {"CV_FAKE_YTDLP_FETCH_403", refusals.string()}})
            home.env.set(k, v);
    }
    size_t fetches() const {
        auto text = read_file(log).value_or("");
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
};

TEST_F(Scripted, OddProgressLinesAndOne403) {
    write_file_direct(lines,
                      "[download] Destination: /w/18.mp4\r\n"
                      "CVP 100 NA 1000 NA\r\n"
                      "CVP inf 1000 NA -0\n"
                      "CVP 1e30 NA NA 1e30\n"
                      "\xff\xfe garbage \xc3\n"
                      "CVP -0 0 -5 nan\n"
                      "CVP 500 1000 NA 250\r\n");
    write_file_direct(refusals, "1");
    auto item = enqueue_link_download(key, opts_of());
    const LdItem done = wait_final(item->id, 60s);
    ASSERT_EQ(done.state, "done") << done.err << " " << done.why;
    EXPECT_EQ(fetches(), 2u);  // refused once, then read again and fetched
    EXPECT_EQ(read_file(done.path).value_or(""), movie);
    // The first pass was "Скачиваю", then the link was read again.
    std::vector<std::string> stages;
    for (const auto& e : home.events("linkdl-item")) {
        if (e.payload["id"] != done.id) continue;
        const double pct = e.payload["pct"];
        EXPECT_TRUE(pct >= 0 && pct <= 1) << pct;
        std::string stage = e.payload["stage"];
        if (stages.empty() || stages.back() != stage) stages.push_back(stage);
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"В очереди", "Скачиваю", "Разбираю ссылку",
                                                "Скачиваю", ""}));
    // The command line of a fetch.
    auto first = split(split(read_file(log).value_or(""), '\n')[0], '\t');
    auto after = [&](std::string_view flag) {
        auto it = std::find(first.begin(), first.end(), flag);
        return it != first.end() && it + 1 != first.end() ? *(it + 1) : std::string("?");
    };
    EXPECT_EQ(after("--load-info-json"), link_cache_file(key).string());
    EXPECT_EQ(after("-f"), "18");
    EXPECT_EQ(after("-o"), "%(format_id)s.%(ext)s");
    EXPECT_EQ(after("--fixup"), "never");
    EXPECT_NE(std::find(first.begin(), first.end(), "--no-mtime"), first.end());

    // Two refusals in a row: the second is the answer.
    write_file_direct(refusals, "2");
    auto twice = enqueue_link_download(key, opts_of());
    const LdItem refused = wait_final(twice->id, 60s);
    EXPECT_EQ(refused.state, "error");
    EXPECT_EQ(fetches(), 4u);
    // Nothing fetched that a retry could resume: no hidden folder stays.
    EXPECT_FALSE(fs::exists(link_work_folder(link_download_dir(), refused.id)));
}

TEST_F(Scripted, CancelsOfAQueuedAndARunningDownload) {
    std::string many;
    for (int i = 0; i < 400; ++i) many += "CVP " + std::to_string(i) + " 1000 NA 10\n";
    write_file_direct(lines, many);
    home.env.set("CV_FAKE_YTDLP_FETCH_GAP", "0.05");
    auto running = enqueue_link_download(key, opts_of());
    auto waiting = enqueue_link_download(key, opts_of());
    ASSERT_TRUE(running && waiting);
    // Under way, and its tool has fetched (a loaded machine may start it late).
    for (int i = 0;
         i < 6000 && (find_link_item(running->id)->stage != "Скачиваю" || fetches() == 0); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(fetches(), 1u);
    ASSERT_TRUE(linkdl_cancel(waiting->id));
    EXPECT_EQ(find_link_item(waiting->id)->state, "canceled");
    ASSERT_TRUE(linkdl_cancel(running->id));
    const LdItem stopped = wait_final(running->id, 30s);
    EXPECT_EQ(stopped.state, "canceled");
    EXPECT_EQ(stopped.err_text, "Отменено");
    EXPECT_FALSE(fs::exists(link_work_folder(link_download_dir(), stopped.id)));
    EXPECT_FALSE(is_link_canceled(stopped.id));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(fetches(), 1u);  // the waiting one never ran
    EXPECT_EQ(find_link_item(waiting->id)->state, "canceled");
}

// The program's orderly end (SIGTERM, the tray's quit) during a yt-dlp
// fetch: its exit clean-up ends the child, and the item is interrupted with
// its pieces kept for the retry, not failed; what waits is not started.
TEST_F(Scripted, AQuitDuringAFetchLeavesTheItemInterrupted) {
    std::string many;
    for (int i = 0; i < 400; ++i) many += "CVP " + std::to_string(i) + " 1000 NA 10\n";
    write_file_direct(lines, many);
    home.env.set("CV_FAKE_YTDLP_FETCH_GAP", "0.05");
    auto running = enqueue_link_download(key, opts_of());
    auto waiting = enqueue_link_download(key, opts_of());
    ASSERT_TRUE(running && waiting);
    for (int i = 0;
         i < 6000 && (find_link_item(running->id)->stage != "Скачиваю" || fetches() == 0); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(fetches(), 1u);
    stop_link_download_child();
    const LdItem ended = wait_final(running->id, 60s);
    EXPECT_EQ(ended.state, "error");
    EXPECT_EQ(ended.err, "interrupted");
    EXPECT_EQ(ended.err_text, link_error_message("interrupted"));
    EXPECT_EQ(ended.why, "");
    EXPECT_TRUE(fs::exists(link_work_folder(link_download_dir(), ended.id)));
    EXPECT_EQ(find_link_item(waiting->id)->state, "queued");
    EXPECT_EQ(fetches(), 1u);
}

TEST_F(Scripted, AnItemRemovedWhileItRunsIsNotBroughtBack) {
    std::string many;
    for (int i = 0; i < 40; ++i) many += "CVP " + std::to_string(i) + " 1000 NA 10\n";
    write_file_direct(lines, many);
    home.env.set("CV_FAKE_YTDLP_FETCH_GAP", "0.02");
    auto item = enqueue_link_download(key, opts_of());
    for (int i = 0; i < 6000 && find_link_item(item->id)->stage != "Скачиваю"; ++i)
        std::this_thread::sleep_for(10ms);
    linkdl_remove({item->id}, true);
    EXPECT_FALSE(find_link_item(item->id));
    // The worker ends the job (stopped by the mark) and finds no item to finish.
    for (int i = 0; i < 6000 && is_link_canceled(item->id); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(is_link_canceled(item->id));
    EXPECT_FALSE(find_link_item(item->id));
    auto saved = read_link_history(read_file(link_history_path()).value_or(""));
    EXPECT_TRUE(saved->history.items.empty());
}

TEST_F(Scripted, TheHeadersFileIsOwnerOnlyAndGoneWhenTheCutFails) {
    const fs::path seen = home.tmp / "seen.txt";
    write_file_direct(home.tmp / "engine.sh",
                      "prev=\nfor a in \"$@\"; do\n"
                      "  [ \"$prev\" = --headers ] && stat -c '%a' \"$a\" > '" +
                          seen.string() + "' && cat \"$a\" >> '" + seen.string() +
                          "'\n"
                          "  prev=$a\ndone\necho 'ERR boom'\n");
    home.env.set("CV_LINK_PY", "/bin/bash");
    home.env.set("CV_LINK_SCRIPT", (home.tmp / "engine.sh").string());
    auto item = enqueue_link_download(key, opts_of(0, false, 2.0, 5.0));
    const LdItem failed = wait_final(item->id, 60s);
    EXPECT_EQ(failed.state, "error");
    EXPECT_EQ(failed.err, "unknown");
    EXPECT_EQ(failed.why, "boom");
    EXPECT_EQ(read_file(seen).value_or(""), "600\nnull");
    const fs::path work = link_work_folder(link_download_dir(), failed.id);
    EXPECT_FALSE(fs::exists(work / "headers.json"));
    EXPECT_FALSE(fs::exists(work)) << "nothing in it to resume";
    EXPECT_EQ(fetches(), 0u);  // read from the address, not fetched
}

TEST_F(Scripted, AnEngineResultOutsideTheWorkFolderStaysWhereItIs) {
    const fs::path elsewhere = home.tmp / "users_own.mp4";
    const std::string own = write_progressive_mp4(elsewhere);
    ASSERT_FALSE(own.empty());
    write_file_direct(home.tmp / "engine.sh", "echo 'OK " + elsewhere.string() + "'\n");
    home.env.set("CV_LINK_PY", "/bin/bash");
    home.env.set("CV_LINK_SCRIPT", (home.tmp / "engine.sh").string());
    auto item = enqueue_link_download(key, opts_of(0, true));  // sound only: the engine runs
    const LdItem done = wait_final(item->id, 60s);
    ASSERT_EQ(done.state, "done") << done.err << " " << done.why;
    EXPECT_EQ(fs::path(done.path), elsewhere);
    EXPECT_EQ(read_file(elsewhere).value_or(""), own);
    EXPECT_FALSE(fs::exists(fs::path(link_download_dir()) / "Клип.m4a"));
}

}  // namespace
}  // namespace cv::linkdl
