// The tools against the fake download host: readiness, the installation
// with its checked downloads and progress events, the update check and the
// swap, the option detection, the engine locator and the cache age.
#include "linkdl/tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <shared_mutex>
#include <thread>

#include "core/files.h"
#include "linkdl/child.h"
#include "linkdl/state.h"
#include "linkdl/test_support.h"
#include "platform/process.h"

namespace cv::linkdl {
namespace {

namespace fs = std::filesystem;
using test::LinkHome;

void write_size(const fs::path& p, size_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

class Tools : public ::testing::Test {
  protected:
    LinkHome home;
    fs::path dir() { return linkdl_dir(); }
    size_t requests(const std::string& path) { return home.host.requests_for(path).size(); }
};

TEST_F(Tools, ReadinessLooksAtSizesAndTheRuntimeFolder) {
    struct Case {
        size_t ytdlp;
        bool internal;
        size_t deno;
        bool ready;
    } cases[] = {
        {100'001, true, 1'000'001, true},   {100'000, true, 1'000'001, false},
        {100'001, false, 1'000'001, false}, {100'001, true, 1'000'000, false},
        {0, true, 1'000'001, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir());
        if (c.ytdlp) write_size(ytdlp_exe_path(), c.ytdlp);
        if (c.internal) fs::create_directories(dir() / "ytdlp" / "_internal");
        write_size(deno_exe_path(), c.deno);
        EXPECT_EQ(link_tools_ready(), c.ready) << c.ytdlp << " " << c.internal << " " << c.deno;
    }
}

TEST_F(Tools, ChecksumTexts) {
    const std::string a(64, 'a'), upper(64, 'A');
    EXPECT_EQ(find_listed_sha256(upper + " *yt-dlp_linux.zip\n", "yt-dlp_linux.zip"), a);
    EXPECT_EQ(find_listed_sha256(
                  std::string(63, 'b') + "  yt-dlp_linux.zip\n" + a + "  yt-dlp_linux.zip\n",
                  "yt-dlp_linux.zip"),
              a);
    EXPECT_EQ(
        find_listed_sha256(a + "  yt-dlp_linux.zip.sig\n" + a + "  yt-dlp.exe", "yt-dlp_linux.zip"),
        std::nullopt);
    EXPECT_EQ(find_sha256_run("SHA256  " + upper + "  C:\\deno.zip"), a);
    EXPECT_EQ(find_sha256_run(std::string(65, 'c') + " " + std::string(128, 'd')), std::nullopt);
    EXPECT_EQ(find_sha256_run("x" + a + "-"), a);
}

TEST_F(Tools, FreshInstallChecksBothDigestsAndReportsProgress) {
    cv::testing::FakeFile slow;
    slow.throttle_chunk = 16 * 1024;
    slow.throttle_pause_ms = 70;
    const std::string sha = home.publish_ytdlp({}, {}, slow);
    home.publish_deno(slow);
    link_downloader_state();
    ASSERT_FALSE(tools_status().ready);

    ASSERT_TRUE(install_link_tools());
    EXPECT_TRUE(link_tools_ready());
    auto s = tools_status();
    EXPECT_TRUE(s.ready);
    EXPECT_FALSE(s.installing);
    EXPECT_EQ(s.pct, 1.0);
    EXPECT_EQ(s.ytdlp, "2099.01.01");
    EXPECT_EQ(s.err, "");
    EXPECT_EQ(read_tool_sha(dir() / "ytdlp"), sha);
    for (auto gone : {"ytdlp.new", "ytdlp.zip.download", "deno.zip.download", "deno.download"})
        EXPECT_FALSE(fs::exists(dir() / gone)) << gone;
    EXPECT_GT(link_upd(), 0u);

    auto events = home.events("linkdl-tools");
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front().payload["pct"], 0.0);
    EXPECT_EQ(events.front().payload["installing"], true);
    double last = 0;
    bool saw_ytdlp_range = false, saw_deno_range = false;
    for (size_t i = 1; i < events.size(); ++i) {
        double pct = events[i].payload["pct"].get<double>();
        EXPECT_GE(pct, last);
        last = pct;
        if (pct > 0 && pct <= 0.35) saw_ytdlp_range = true;
        if (pct > 0.35 && pct < 1) saw_deno_range = true;
        if (pct > 0 && pct < 1) {  // progress is held back to one event per 200 ms
            EXPECT_GE(events[i].at - events[i - 1].at, std::chrono::milliseconds(150)) << i;
        }
    }
    EXPECT_TRUE(saw_ytdlp_range);
    EXPECT_TRUE(saw_deno_range);
    EXPECT_EQ(events.back().payload["ytdlp"], "2099.01.01");
    EXPECT_EQ(events.back().payload["ready"], true);

    // Ready now: a second installation does nothing and says nothing.
    auto before = home.events("linkdl-tools").size();
    ASSERT_TRUE(install_link_tools());
    EXPECT_EQ(home.events("linkdl-tools").size(), before);
}

TEST_F(Tools, FailedInstallationsReplaceNothing) {
    struct Case {
        const char* what;
        bool deno_step;  // yt-dlp is whole: only Deno is due
        std::function<void(LinkHome&)> serve;
        std::string error;
        uint64_t cap = 0;  // the archive size limit when not the default
    } cases[] = {
        // First, while the host has nothing.
        {"missing sums", false, [](LinkHome&) {}, "HTTP 404"},
        {"wrong yt-dlp digest", false,
         [](LinkHome& h) {
             h.publish_ytdlp();
             h.host.put_text(test::kYtdlpPath + "SHA2-256SUMS",
                             std::string(64, 'e') + "  yt-dlp_linux.zip\n");
         },
         "sha256 yt-dlp не сошлась"},
        {"wrong Deno digest", true,
         [](LinkHome& h) {
             h.publish_ytdlp();
             h.publish_deno();
             h.host.put_text(test::kDenoPath + "deno-x86_64-unknown-linux-gnu.zip.sha256sum",
                             std::string(64, 'f'));
         },
         "sha256 Deno не сошлась"},
        {"no sum line", false,
         [](LinkHome& h) { h.host.put_text(test::kYtdlpPath + "SHA2-256SUMS", "x y\n"); },
         "нет суммы yt-dlp"},
        {"no Deno sum", true,
         [](LinkHome& h) {
             h.publish_ytdlp();
             h.publish_deno();
             h.host.put_text(test::kDenoPath + "deno-x86_64-unknown-linux-gnu.zip.sha256sum",
                             std::string(65, 'f'));
         },
         "нет суммы Deno"},
        {"cut archive", false,
         [](LinkHome& h) {
             cv::testing::FakeFile cut;
             cut.cut_after = 1000;
             cut.cut_times = 1;
             h.publish_ytdlp({}, {}, cut);
         },
         "оборвалось"},
        {"cut Deno archive", true,
         [](LinkHome& h) {
             cv::testing::FakeFile cut;
             cut.cut_after = 1000;
             cut.cut_times = 1;
             h.publish_ytdlp();
             h.publish_deno(cut);
         },
         "оборвалось"},
        // A body past the cap, without a length (it could go on for ever)
        // or announcing it: stopped there, and nothing of it stays.
        {"endless archive", false,
         [](LinkHome& h) {
             cv::testing::FakeFile open_ended;
             open_ended.no_length = true;
             h.publish_ytdlp({}, {}, open_ended);
         },
         "архив больше 65536 байт", 65536},
        {"announced too large", false, [](LinkHome& h) { h.publish_ytdlp(); },
         "архив больше 65536 байт", 65536},
        {"endless Deno archive", true,
         [](LinkHome& h) {
             cv::testing::FakeFile open_ended;
             open_ended.no_length = true;
             h.publish_ytdlp();
             h.publish_deno(open_ended);
         },
         "архив больше 262144 байт", 262144},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_link_state_for_tests();
        LinkToolsLimits limits;
        if (c.cap) limits.max_archive_bytes = c.cap;
        set_link_tools_limits(limits);
        fs::remove_all(dir());
        // An older yt-dlp in place, whole or cut off, and no Deno.
        write_size(dir() / "ytdlp" / "yt-dlp", c.deno_step ? 150'000 : 50);
        fs::create_directories(dir() / "ytdlp" / "_internal");
        write_file_atomic(dir() / "ytdlp" / ".sha", "old");
        c.serve(home);
        link_downloader_state();
        auto r = install_link_tools();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(read_tool_sha(dir() / "ytdlp"), "old");
        EXPECT_FALSE(fs::exists(dir() / "ytdlp.new"));
        EXPECT_FALSE(fs::exists(dir() / "ytdlp.zip.download"));
        EXPECT_FALSE(fs::exists(dir() / "deno.zip.download"));
        EXPECT_FALSE(fs::exists(dir() / "deno.download"));
        EXPECT_FALSE(fs::exists(deno_exe_path()));
        auto s = tools_status();
        EXPECT_EQ(s.err, "no_tools");
        EXPECT_FALSE(s.installing);
        EXPECT_FALSE(s.ready);
    }
}

// Seeded noise: a block written or hashed out of turn changes the file and
// the digest.
std::string noise(size_t n) {
    std::string out(n, '\0');
    uint64_t x = 0x9e3779b97f4a7c15ull ^ n;
    for (auto& c : out) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        c = static_cast<char>(x >> 56);
    }
    return out;
}

// The digest by the system's own tool, not by the code under test's library.
std::string sha256sum_of(const fs::path& file) {
    platform::SpawnOptions o;
    o.argv = {"sha256sum", file.string()};
    o.below_normal_priority = false;
    auto r = platform::run_process(o, std::chrono::minutes(5));
    if (!r || r->exit_code != 0 || r->out.size() < 64) return "sha256sum failed";
    return r->out.substr(0, 64);
}

TEST_F(Tools, ArchiveDigestAndFileMatchSha256sumAcrossBlockEdges) {
    constexpr size_t MiB = 1 << 20;
    struct Case {
        size_t size;
        bool no_length = false;
        size_t throttle_chunk = 0;  // pieces that never line up with a block
    } cases[] = {
        {0},
        {1},
        {MiB - 1},
        {MiB},
        {MiB + 1},
        {4 * MiB + 7},
        {9 * MiB + 7},
        {0, true},
        {MiB + 1, true},
        {9 * MiB + 7, true},
        {4 * MiB + 7, false, 100'003},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.no_length ? " without length" : "") +
                     (c.throttle_chunk ? " throttled" : ""));
        const std::string name = "/a" + std::to_string(++n) + ".zip";
        const fs::path served = home.tmp / ("served" + std::to_string(n));
        const fs::path target = home.tmp / ("a" + std::to_string(n) + ".zip.download");
        const std::string bytes = noise(c.size);
        ASSERT_TRUE(write_file_direct(served, bytes));
        cv::testing::FakeFile f;
        f.bytes = bytes;
        f.no_length = c.no_length;
        f.throttle_chunk = c.throttle_chunk;
        f.throttle_pause_ms = c.throttle_chunk ? 1 : 0;
        home.host.put(name, f);
        uint64_t so_far = 0, total = 0;
        auto got =
            download_file_sha256(home.host.base() + name, target, [&](uint64_t s, uint64_t t) {
                EXPECT_GE(s, so_far);
                so_far = s;
                total = t;
            });
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, sha256sum_of(served));
        EXPECT_EQ(sha256sum_of(target), *got);
        EXPECT_EQ(fs::file_size(target), c.size);
        EXPECT_EQ(so_far, c.size);
        EXPECT_EQ(total, c.no_length ? 0 : c.size);
    }
}

TEST_F(Tools, FailedArchiveDownloadsAnswerWhyAndLeaveNothing) {
    constexpr size_t MiB = 1 << 20;
    const fs::path full_link = home.tmp / "full.zip.download";
    const fs::path folder = home.tmp / "taken.zip.download";
    struct Case {
        const char* what;
        size_t size;
        std::function<void(cv::testing::FakeFile&)> fault;
        fs::path target;
        std::string error;
    } cases[] = {
        {"cut midway", 3 * MiB + 5,
         [](cv::testing::FakeFile& f) {
             f.cut_after = 2 * MiB + 3;
             f.cut_times = 1;
         },
         home.tmp / "cut.zip.download", "оборвалось"},
        {"not found", 1000, [](cv::testing::FakeFile& f) { f.status = 404; },
         home.tmp / "gone.zip.download", "HTTP 404"},
        // A link, so the clean-up has a file of its own to delete.
        {"disk full midway", 3 * MiB + 5, {}, full_link, platform::os_error_text(ENOSPC)},
        {"disk full at the last block", 1000, {}, full_link, platform::os_error_text(ENOSPC)},
        {"no target folder",
         1000,
         {},
         home.tmp / "missing" / "a.zip.download",
         platform::os_error_text(ENOENT)},
        {"a folder in the way", 1000, {}, folder, platform::os_error_text(EISDIR)},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "/f" + std::to_string(++n) + ".zip";
        cv::testing::FakeFile f;
        f.bytes = noise(c.size);
        if (c.fault) c.fault(f);
        home.host.put(name, f);
        fs::remove(full_link);
        fs::create_symlink("/dev/full", full_link);
        fs::create_directories(folder);
        ASSERT_TRUE(write_file_direct(folder / "kept", "x"));
        auto got =
            download_file_sha256(home.host.base() + name, c.target, [](uint64_t, uint64_t) {});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
        if (c.target == folder) {
            EXPECT_TRUE(fs::exists(folder / "kept"));  // not the download's to delete
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(c.target)));
        }
        EXPECT_FALSE(fs::exists(home.tmp / "missing"));
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
}

TEST_F(Tools, AnArchiveOneByteOffIsRefusedAndLeavesNothing) {
    std::string zip =
        test::make_zip({{"yt-dlp_linux", test::launcher(test::fake_ytdlp_path(), 150'000), true}});
    const std::string sha = test::sha256_hex(zip);
    zip[zip.size() / 2] ^= 1;
    home.host.put(test::kYtdlpPath + "yt-dlp_linux.zip", test::served(zip));
    fs::create_directories(dir());
    auto r = download_ytdlp(sha, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "sha256 yt-dlp не сошлась");
    EXPECT_EQ(requests(test::kYtdlpPath + "yt-dlp_linux.zip"), 1u);
    EXPECT_TRUE(fs::is_empty(dir()));
}

TEST_F(Tools, ArchiveEntriesThatClimbOutLandNowhere) {
    home.publish_ytdlp({}, {{"../x", "escape", false}, {"/tmp/abs-x", "escape", false}});
    home.publish_deno();
    link_downloader_state();
    ASSERT_TRUE(install_link_tools());
    EXPECT_FALSE(fs::exists(dir() / "x"));
    EXPECT_FALSE(fs::exists(home.tmp / "local" / "Corvanta" / "Lumbrook" / "x"));
    EXPECT_TRUE(fs::exists(dir() / "ytdlp" / "_internal" / "base_library.zip"));
}

TEST_F(Tools, BodyWithoutLengthIsTakenAndProgressStaysAtZero) {
    cv::testing::FakeFile open_ended;
    open_ended.no_length = true;
    home.publish_ytdlp({}, {}, open_ended);
    write_size(deno_exe_path(), 1'000'001);
    link_downloader_state();
    ASSERT_TRUE(install_link_tools());
    for (const auto& e : home.events("linkdl-tools")) {
        double pct = e.payload["pct"].get<double>();
        EXPECT_TRUE(pct == 0.0 || pct == 1.0) << pct;
    }
}

TEST_F(Tools, ATruncatedYtdlpIsInstalledAgain) {
    home.publish_ytdlp();
    write_size(ytdlp_exe_path(), 50'000);
    fs::create_directories(dir() / "ytdlp" / "_internal");
    write_size(deno_exe_path(), 1'000'001);
    link_downloader_state();
    ASSERT_TRUE(install_link_tools());
    EXPECT_TRUE(link_tools_ready());
    EXPECT_GT(fs::file_size(ytdlp_exe_path()), 100'000u);
    EXPECT_EQ(requests(test::kYtdlpPath + "yt-dlp_linux.zip"), 1u);
}

TEST_F(Tools, AnUpdateFoundDuringARunWaitsAndSwapsInAfterIt) {
    home.publish_ytdlp();
    home.publish_deno();
    link_downloader_state();
    ASSERT_TRUE(install_link_tools());
    const std::string newer = home.publish_ytdlp({}, {{"_internal/new-build", "2", false}});
    {
        std::shared_lock running(ytdlp_tool_lock());  // a yt-dlp run holds it
        EXPECT_FALSE(update_ytdlp(true));
        EXPECT_EQ(read_tool_sha(dir() / "ytdlp.new"), newer);
        apply_ytdlp_update();  // still running: stays waiting
        EXPECT_TRUE(fs::exists(dir() / "ytdlp.new"));
        // A second forced check finds it staged and downloads nothing.
        EXPECT_FALSE(update_ytdlp(true));
        EXPECT_EQ(requests(test::kYtdlpPath + "yt-dlp_linux.zip"), 2u);
    }
    std::ofstream(dir() / "yt-dlp") << "stray";
    apply_ytdlp_update();
    EXPECT_EQ(read_tool_sha(dir() / "ytdlp"), newer);
    EXPECT_TRUE(fs::exists(dir() / "ytdlp" / "_internal" / "new-build"));
    EXPECT_FALSE(fs::exists(dir() / "ytdlp.new"));
    EXPECT_FALSE(fs::exists(dir() / "ytdlp.old"));
    EXPECT_FALSE(fs::exists(dir() / "yt-dlp"));

    // Unforced checks pause between them: no network at all.
    const size_t sums = requests(test::kYtdlpPath + "SHA2-256SUMS");
    EXPECT_FALSE(update_ytdlp(false));
    EXPECT_EQ(requests(test::kYtdlpPath + "SHA2-256SUMS"), sums);
    EXPECT_FALSE(update_ytdlp(true));  // forced: asks, finds it current
    EXPECT_EQ(requests(test::kYtdlpPath + "SHA2-256SUMS"), sums + 1);
}

TEST_F(Tools, ASecondInstallationWaitsAndFindsTheToolsReady) {
    cv::testing::FakeFile slow;
    slow.throttle_chunk = 64 * 1024;
    slow.throttle_pause_ms = 30;
    home.publish_ytdlp({}, {}, slow);
    home.publish_deno(slow);
    link_downloader_state();
    auto first = std::async(std::launch::async, [] { return install_link_tools(); });
    while (!tools_status().installing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto second = std::async(std::launch::async, [] { return install_link_tools(); });
    EXPECT_TRUE(first.get());
    const size_t events = home.events("linkdl-tools").size();
    EXPECT_TRUE(second.get());
    EXPECT_EQ(home.events("linkdl-tools").size(), events);
    EXPECT_EQ(requests(test::kYtdlpPath + "yt-dlp_linux.zip"), 1u);
}

TEST_F(Tools, AnInstallationThatMustReplaceARunningYtdlpFails) {
    home.publish_ytdlp();
    write_size(deno_exe_path(), 1'000'001);
    link_downloader_state();
    std::shared_lock running(ytdlp_tool_lock());
    auto r = install_link_tools();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "yt-dlp занят");
    EXPECT_EQ(tools_status().err, "no_tools");
    EXPECT_TRUE(fs::exists(dir() / "ytdlp.new"));  // swapped in at the next chance
}

TEST_F(Tools, WithoutTheReleaseHostTheSystemsYtdlpRuns) {
    if (!fs::exists("/usr/bin/yt-dlp")) GTEST_SKIP() << "yt-dlp is not installed";
    home.env.set("CV_LINK_SYSTEM_YTDLP", "/usr/bin/yt-dlp");
    // Nothing published on the release host: the tools cannot be fetched.
    link_downloader_state();
    ASSERT_TRUE(install_link_tools());
    const auto s = tools_status();
    EXPECT_TRUE(s.ready);
    EXPECT_TRUE(s.system);
    EXPECT_FALSE(s.installing);
    EXPECT_EQ(s.err, "");
    EXPECT_FALSE(s.ytdlp.empty());  // its own --version
    EXPECT_TRUE(link_tools_ready());
    EXPECT_EQ(ytdlp_program(), fs::path("/usr/bin/yt-dlp"));
    EXPECT_EQ(ytdlp_common_args().argv.front(), "/usr/bin/yt-dlp");
    const auto said = home.events("linkdl-tools");
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back().payload["system"], true);
    // Its updates are the package manager's: no check goes out.
    EXPECT_FALSE(update_ytdlp(true));
    EXPECT_EQ(link_upd(), 0u);
    // Our own tools, once in place, take over.
    home.publish_ytdlp();
    home.publish_deno();
    write_size(dir() / "ytdlp" / "yt-dlp", 50);  // a cut-off copy: installed again
    reset_link_state_for_tests();
    link_downloader_state();
    ASSERT_TRUE(install_link_tools());
    EXPECT_FALSE(tools_status().system);
    EXPECT_EQ(ytdlp_program(), ytdlp_exe_path());

    // Neither ours nor the system's: the installation fails as before.
    reset_link_state_for_tests();
    fs::remove_all(dir());
    home.host.put_text(test::kYtdlpPath + "SHA2-256SUMS", "", 404);
    home.env.set("CV_LINK_SYSTEM_YTDLP", (home.tmp / "none").string());
    link_downloader_state();
    EXPECT_FALSE(install_link_tools());
    EXPECT_EQ(tools_status().err, "no_tools");
    EXPECT_FALSE(tools_status().system);
}

TEST_F(Tools, AFailedCheckStillStampsTheTime) {
    link_downloader_state();
    ASSERT_EQ(link_upd(), 0u);
    EXPECT_FALSE(update_ytdlp(true));  // nothing published: HTTP 404
    EXPECT_GT(link_upd(), 0u);
}

TEST_F(Tools, OptionsComeFromTheInstalledHelp) {
    struct Case {
        const char* what;
        std::string target;
        bool old;
        bool js;
    } cases[] = {
        {"current", test::fake_ytdlp_path(), false, true},
        {"old help", test::fake_ytdlp_path(), true, false},
        {"Debian's yt-dlp", "/usr/bin/yt-dlp", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!fs::exists(c.target)) GTEST_SKIP() << c.target << " missing";
        reset_link_state_for_tests();
        fs::remove_all(dir());
        home.env.set("CV_FAKE_YTDLP_OLD", c.old ? std::optional<std::string>("1") : std::nullopt);
        write_size(dir() / "ytdlp" / "_internal" / "f", 1);
        std::ofstream(ytdlp_exe_path()) << test::launcher(c.target, 150'000);
        fs::permissions(ytdlp_exe_path(), fs::perms::owner_all);
        auto args = ytdlp_common_args().argv;
        ASSERT_GE(args.size(), 5u);
        EXPECT_EQ(args[0], ytdlp_exe_path().string());
        const bool has_js = args[1] == "--js-runtimes";
        EXPECT_EQ(has_js, c.js);
        if (has_js) {
            EXPECT_EQ(args[2], "deno:" + deno_exe_path().string());
        }
        auto tail = std::vector<std::string>(args.end() - 4, args.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"--ignore-config", "--no-playlist", "--cache-dir",
                                                  (dir() / "cache").string()}));
    }
}

// The options every command line asks about are read by the state's
// upkeep, once: the first probe starts no yt-dlp --help of its own.
TEST_F(Tools, TheUpkeepReadsTheOptionsBeforeTheFirstProbe) {
    const fs::path log = home.tmp / "help.log";
    home.env.set("CV_FAKE_YTDLP_HELP_LOG", log.string());
    home.place_tools();
    EXPECT_EQ(read_file(log).value_or(""), "help\n");
    const auto args = ytdlp_common_args().argv;
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[1], "--js-runtimes");
    EXPECT_TRUE(ytdlp_supports("--progress-delta"));
    EXPECT_EQ(read_file(log).value_or(""), "help\n");
}

// Callers that wait for a reading take its answer, a failed one too: a
// broken yt-dlp is asked once, not once per waiting caller.
TEST_F(Tools, CallersWaitingForAFailedHelpStartNoChildOfTheirOwn) {
    const fs::path log = home.tmp / "help.log", release = home.tmp / "release";
    home.env.set("CV_FAKE_YTDLP_HELP_LOG", log.string());
    home.env.set("CV_FAKE_YTDLP_HELP_WAIT", release.string());
    home.env.set("CV_FAKE_YTDLP_HELP_FAIL", "1");
    write_size(dir() / "ytdlp" / "_internal" / "f", 1);
    std::ofstream(ytdlp_exe_path()) << test::launcher(test::fake_ytdlp_path(), 150'000);
    fs::permissions(ytdlp_exe_path(), fs::perms::owner_all);
    std::mutex mu;
    std::condition_variable cv;
    int waiting = 0;
    set_help_wait_hook_for_tests([&] {
        std::lock_guard lock(mu);
        ++waiting;
        cv.notify_all();
    });
    auto first = std::async(std::launch::async, [] { return ytdlp_supports("--js-runtimes"); });
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return waiting == 1; });
    }
    // The first caller's reading has begun before the others come.
    while (read_file(log).value_or("").empty()) std::this_thread::yield();
    std::vector<std::future<bool>> others;
    for (int i = 0; i < 3; ++i)
        others.push_back(
            std::async(std::launch::async, [] { return ytdlp_supports("--js-runtimes"); }));
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return waiting == 4; });
    }
    write_file_direct(release, "");
    EXPECT_FALSE(first.get());
    for (auto& o : others) EXPECT_FALSE(o.get());
    EXPECT_EQ(read_file(log).value_or(""), "help\n");
    // A later call asks again.
    EXPECT_FALSE(ytdlp_supports("--js-runtimes"));
    EXPECT_EQ(read_file(log).value_or(""), "help\nhelp\n");
}

TEST_F(Tools, AHungVersionQueryEndsAtItsTimeOut) {
    home.env.set("CV_FAKE_YTDLP_MODE", "hang");
    write_size(dir() / "ytdlp" / "_internal" / "f", 1);
    std::ofstream(ytdlp_exe_path()) << test::launcher(test::fake_ytdlp_path(), 150'000);
    fs::permissions(ytdlp_exe_path(), fs::perms::owner_all);
    auto limits = link_tools_limits();
    limits.version_timeout = std::chrono::milliseconds(300);
    set_link_tools_limits(limits);
    ytdlp_version();
    EXPECT_EQ(tools_status().ytdlp, "");
    std::unique_lock swap(ytdlp_tool_lock(), std::try_to_lock);
    EXPECT_TRUE(swap.owns_lock());
}

TEST_F(Tools, EngineLocator) {
    const fs::path py = home.tmp / "python3", script = home.tmp / "linkmux.py";
    std::ofstream(py) << "";
    std::ofstream(script) << "";
    const fs::path helper = home.tmp / "local/Corvanta/Lumbrook/Studio/helper/lbhelper";
    write_size(helper / "lbhelper", 1);
    // Without the helper's linkmux.py: the program's own engine under Debian's python3.
    auto own = find_link_engine();
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->builtin);
    EXPECT_EQ(own->program, "/usr/bin/python3");
    EXPECT_EQ(own->args,
              (std::vector<std::string>{"-S", (linkdl_dir() / "engine/linkmux.py").string()}));
    write_size(helper / "_internal/footage/linkmux.py", 1);
    auto e = find_link_engine();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->program, helper / "lbhelper");
    EXPECT_EQ(e->args, std::vector<std::string>{"linkmux"});
    EXPECT_FALSE(e->builtin);

    home.env.set("CV_LINK_PY", "");  // empty counts as unset
    EXPECT_TRUE(find_link_engine());
    home.env.set("CV_LINK_PY", py.string());
    home.env.set("CV_LINK_SCRIPT", script.string());
    e = find_link_engine();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->program, py);
    EXPECT_EQ(e->args, std::vector<std::string>{script.string()});
    home.env.set("CV_LINK_PY", (home.tmp / "missing").string());
    EXPECT_FALSE(find_link_engine());  // no fall-back to the helper
}

TEST_F(Tools, CacheEntriesAgeInWholeSeconds) {
    const fs::path f = home.tmp / "entry.json";
    std::ofstream(f) << "{}";
    auto set_age = [&](long secs) {
        struct timeval tv[2];
        gettimeofday(&tv[0], nullptr);
        tv[0].tv_sec -= secs;
        tv[1] = tv[0];
        utimes(f.c_str(), tv);
    };
    set_age(172'790);
    EXPECT_FALSE(is_stale_cache_entry(f));
    set_age(172'810);
    EXPECT_TRUE(is_stale_cache_entry(f));
    set_age(-1000);
    EXPECT_FALSE(is_stale_cache_entry(f));
    EXPECT_FALSE(is_stale_cache_entry(home.tmp / "missing"));
}

}  // namespace
}  // namespace cv::linkdl
