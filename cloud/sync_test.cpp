// The manifest sync against the fake web service: ETags, 304 renewals, the
// freshness window, torn and refused answers; the stored file base rule and
// the row count of the switches.
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include "cloud/manifest.h"
#include "cloud/switches.h"
#include "cloud/test_support.h"
#include "core/files.h"

namespace cv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ManifestSync : public testing::CloudTest {
  protected:
    fs::path manifest() { return sfx_root() / "manifest.txt"; }
    fs::path etag() { return sfx_root() / "manifest.etag"; }
    std::vector<fake::RecordedRequest> requests() { return fake_.requests("api_lumbrook_lib.php"); }
    void age(const fs::path& p, std::chrono::milliseconds by) {
        fs::last_write_time(p, fs::file_time_type::clock::now() - by);
    }
    static ino_t inode(const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_ino;
    }
};

TEST_F(ManifestSync, StoresWithItsETagRenewsOn304AndWaitsOutTheWindow) {
    auto first = sync_cloud_manifest(sfx_root(), CloudKind::sfx);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].query, "kind=sfx");
    EXPECT_EQ(requests()[0].header("If-None-Match"), "");
    EXPECT_EQ(requests()[0].header("User-Agent"), "");
    ASSERT_EQ(first.entries.size(), 3u);
    EXPECT_EQ(first.base, fake_.base_url() + "/lumbrook_lib/sfx/");
    const std::string tag = cv::testing::read_text(etag());
    ASSERT_TRUE(tag.starts_with("\"")) << tag;

    // Within the window nothing is asked.
    sync_cloud_manifest(sfx_root(), CloudKind::sfx);
    EXPECT_EQ(requests().size(), 1u);

    // Stale: a conditional request; the 304 renews the window by the time
    // alone (same file, same bytes).
    age(manifest(), 700s);
    const ino_t before = inode(manifest());
    const std::string bytes = cv::testing::read_text(manifest());
    auto renewed = sync_cloud_manifest(sfx_root(), CloudKind::sfx);
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(requests()[1].header("If-None-Match"), tag);
    EXPECT_EQ(renewed.entries.size(), 3u);
    EXPECT_EQ(inode(manifest()), before);
    EXPECT_EQ(cv::testing::read_text(manifest()), bytes);
    sync_cloud_manifest(sfx_root(), CloudKind::sfx);
    EXPECT_EQ(requests().size(), 2u);

    // A changed library comes in whole with its new ETag.
    control("manifest", "kind=sfx", "OK\nnew.wav\tx\tНовый\tF\t2\t\t\t\n");
    age(manifest(), 700s);
    auto changed = sync_cloud_manifest(sfx_root(), CloudKind::sfx);
    ASSERT_EQ(changed.entries.size(), 1u);
    EXPECT_EQ(changed.entries[0].title, "Новый");
    EXPECT_NE(cv::testing::read_text(etag()), tag);

    auto states = events("cloud-sync");
    ASSERT_EQ(states.size(), 6u);  // "checking" and the outcome, per request
    EXPECT_EQ(states[1].payload["state"], "updated");
    EXPECT_EQ(states[3].payload["state"], "unchanged");
    EXPECT_EQ(states[5].payload["count"], 1);
}

TEST_F(ManifestSync, TheWindowIs601SecondsAndAFutureTimeIsStale) {
    sync_cloud_manifest(sfx_root(), CloudKind::sfx);
    struct Case {
        const char* what;
        std::chrono::milliseconds age;
        bool asks;
    } cases[] = {
        {"600.9 s old", 600900ms, false},
        {"601 s old", 601000ms, true},
        {"written in the future", -60000ms, true},
    };
    for (const auto& c : cases) {
        fake_.clear_requests();
        age(manifest(), c.age);
        sync_cloud_manifest(sfx_root(), CloudKind::sfx);
        EXPECT_EQ(requests().size(), c.asks ? 1u : 0u) << c.what;
    }
}

TEST_F(ManifestSync, TornRefusedAndFailedAnswersKeepTheStoredManifest) {
    sync_cloud_manifest(sfx_root(), CloudKind::sfx);
    const std::string kept = cv::testing::read_text(manifest());
    const std::string tag = cv::testing::read_text(etag());
    control("manifest", "kind=sfx", "OK\nother.wav\tx\tДругой\tF\t2\t\t\t\n");
    struct Case {
        const char* what;
        std::function<void()> set;
    } cases[] = {
        {"a body cut short", [&] { fault("manifest-sfx", "cut"); }},
        {"a proxy page", [&] { fault("manifest-sfx", "page"); }},
        {"status 500", [&] { fault("manifest-sfx", "status-500"); }},
        {"a lower-case ok",
         [&] {
             fake_.program("api_lumbrook_lib.php", {200, "ok\nother.wav\tx\tT\tF\t2\t\t\t\n"});
         }},
        {"an O and a lower-case k",
         [&] {
             fake_.program("api_lumbrook_lib.php", {200, "Ok\nother.wav\tx\tT\tF\t2\t\t\t\n"});
         }},
    };
    for (const auto& c : cases) {
        c.set();
        age(manifest(), 700s);
        auto m = sync_cloud_manifest(sfx_root(), CloudKind::sfx);
        fake_.clear_programs();
        EXPECT_EQ(cv::testing::read_text(manifest()), kept) << c.what;
        EXPECT_EQ(cv::testing::read_text(etag()), tag) << c.what;
        EXPECT_EQ(m.entries.size(), 3u) << c.what;
    }
    EXPECT_FALSE(fs::exists(sfx_root() / "manifest.txt.tmp"));

    // Unreachable service: the stored rows all the same.
    env_.set("CV_API_BASE", "http://127.0.0.1:1");
    age(manifest(), 700s);
    EXPECT_EQ(sync_cloud_manifest(sfx_root(), CloudKind::sfx).entries.size(), 3u);
    EXPECT_EQ(events("cloud-sync").back().payload["state"], "offline");
}

TEST_F(ManifestSync, AnETagVouchesOnlyForAManifestThatReadsWhole) {
    sync_cloud_manifest(sfx_root(), CloudKind::sfx);
    // Damaged on disk: asked for in full, so a 304 cannot confirm it.
    cv::testing::write_text(manifest(), "O");
    age(manifest(), 700s);
    fake_.clear_requests();
    auto m = sync_cloud_manifest(sfx_root(), CloudKind::sfx);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].header("If-None-Match"), "");
    EXPECT_EQ(m.entries.size(), 3u);

    // No manifest at all but an ETag file: no condition either.
    fs::remove(manifest());
    fake_.clear_requests();
    sync_cloud_manifest(sfx_root(), CloudKind::sfx);
    EXPECT_EQ(requests()[0].header("If-None-Match"), "");

    // A 200 without an ETag replaces the manifest and leaves the old tag.
    const std::string tag = cv::testing::read_text(etag());
    control("manifest", "kind=sfx", "OK\n");
    fault("manifest-sfx", "noetag");
    age(manifest(), 700s);
    EXPECT_TRUE(sync_cloud_manifest(sfx_root(), CloudKind::sfx).entries.empty());
    EXPECT_EQ(cv::testing::read_text(manifest()), "OK\n");
    EXPECT_EQ(cv::testing::read_text(etag()), tag);
}

TEST_F(ManifestSync, MusicHasItsOwnMirrorAndNamesOnTheAppDataSide) {
    auto m = sync_cloud_manifest(music_root(), CloudKind::music);
    EXPECT_EQ(fake_.requests("api_lumbrook_lib.php")[0].query, "kind=music");
    ASSERT_EQ(m.entries.size(), 2u);
    EXPECT_EQ(m.entries[1].genres, "electronic");
    EXPECT_TRUE(fs::exists(music_root() / "music.txt"));
    EXPECT_TRUE(fs::exists(music_root() / "music.etag"));
    EXPECT_EQ(music_root().parent_path().filename(), "com.dravell.corvantastudio");
}

// Listings opened together renew the manifest once: a call that comes while
// the request is out waits for it and takes its answer, a failed one too
// (else each would wait out its own time-out offline). Sounds and music
// have their own requests and do not wait for each other.
TEST_F(ManifestSync, ConcurrentRenewalsMakeOneRequest) {
    struct Case {
        const char* what;
        bool refused;
        size_t rows;
    } cases[] = {{"answered", false, 3}, {"refused", true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(sfx_root(), ec);
        fake_.clear_requests();
        if (c.refused) fault("manifest-sfx", "status-500");
        fake_.hold("api_lumbrook_lib.php");
        auto sync = [&] { return sync_cloud_manifest(sfx_root(), CloudKind::sfx); };
        auto first = std::async(std::launch::async, sync);
        bool asked = fake_.wait_for_requests("api_lumbrook_lib.php", 1);
        auto second = std::async(std::launch::async, sync);
        auto music = std::async(std::launch::async, [&] {
            return sync_cloud_manifest(music_root(), CloudKind::music);
        });
        // The music request goes out while the sounds' one is held.
        bool both = asked && fake_.wait_for_requests("api_lumbrook_lib.php", 2);
        for (int i = 0;
             i < 6000 && cloud_manifest_waiters_for_tests(sfx_root(), CloudKind::sfx) == 0; ++i)
            std::this_thread::sleep_for(10ms);
        const size_t waiting = cloud_manifest_waiters_for_tests(sfx_root(), CloudKind::sfx);
        fake_.release("api_lumbrook_lib.php");
        ASSERT_TRUE(both);
        EXPECT_EQ(waiting, 1u);
        EXPECT_EQ(first.get().entries.size(), c.rows);
        EXPECT_EQ(second.get().entries.size(), c.rows);
        EXPECT_EQ(music.get().entries.size(), 2u);
        fs::remove_all(music_root(), ec);
        size_t sfx_requests = 0;
        for (const auto& r : requests()) sfx_requests += r.query == "kind=sfx";
        EXPECT_EQ(sfx_requests, 1u);
    }
    EXPECT_EQ(cloud_manifest_waiters_for_tests(sfx_root(), CloudKind::sfx), 0u);
}

TEST(CloudManifestText, TheStoredFileBaseRule) {
    struct Case {
        const char* what;
        std::optional<std::string> text;
        std::optional<std::string> line;
        std::optional<std::string> https;
    } cases[] = {
        {"no text", std::nullopt, std::nullopt, std::nullopt},
        {"no BASE line", "OK\na\tb\n", std::nullopt, std::nullopt},
        {"trimmed", "OK\nBASE\t https://c.example/x/ \r\n", "https://c.example/x/",
         "https://c.example/x/"},
        {"three fields kept whole", "BASE\thttps://c.example/\tmore", "https://c.example/\tmore",
         "https://c.example/\tmore"},
        {"the first line decides", "BASE\thttp://plain/\nBASE\thttps://c.example/", "http://plain/",
         std::nullopt},
        {"empty rest", "BASE\t\n", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manifest_base_line(c.text), c.line) << c.what;
        EXPECT_EQ(https_url_only(manifest_base_line(c.text)), c.https) << c.what;
    }
    cv::testing::ScopedEnv env("CV_API_BASE", "https://svc.example");
    EXPECT_EQ(music_file_base_or_default(std::nullopt), "https://svc.example/lumbrook_lib/music/");
    // The row parser's own rule: exactly two fields, the last valid one wins.
    auto m = parse_cloud_manifest("BASE\thttp://plain/\nBASE\thttps://a/x\nBASE\thttps://b/y",
                                  CloudKind::music);
    EXPECT_EQ(m.base, "https://b/y");
    EXPECT_EQ(parse_cloud_manifest("BASE\thttps://c/\tmore", CloudKind::sfx).base,
              "https://svc.example/lumbrook_lib/sfx/");
}

TEST(CloudManifestText, RowCountsOfTheSwitches) {
    const std::string seven(7, '\t'), six(6, '\t');
    struct Case {
        const char* what;
        std::string text;
        CloudKind kind;
        uint64_t count;
    } cases[] = {
        {"seven tabs count, six do not", "OK\na" + seven + "\r\nb" + six + "\nc" + seven,
         CloudKind::sfx, 2},
        {"music needs 21", "a" + std::string(21, '\t') + "\nb" + std::string(20, '\t'),
         CloudKind::music, 1},
        {"not UTF-8", "a" + seven + "\xff\n", CloudKind::sfx, 0},
        {"empty", "", CloudKind::sfx, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(count_manifest_rows(c.text, c.kind), c.count) << c.what;
}

class CloudSwitches : public testing::CloudTest {};

TEST_F(CloudSwitches, EachSectionHasItsFlagAndItsStoredCount) {
    // Before any manifest: on, nothing counted, nothing asked.
    EXPECT_TRUE(get_sfx_cloud_lib("sfx").enabled);
    EXPECT_EQ(get_sfx_cloud_lib("sfx").count, 0u);
    EXPECT_TRUE(fake_.requests().empty());

    sync_cloud_manifest(sfx_root(), CloudKind::sfx);
    EXPECT_EQ(get_sfx_cloud_lib("sfx").count, 3u);
    ASSERT_TRUE(set_sfx_cloud_lib(false, "sfx"));
    EXPECT_FALSE(get_sfx_cloud_lib("sfx").enabled);
    EXPECT_FALSE(load_config().sfx_cloud_sfx);
    EXPECT_TRUE(load_config().sfx_cloud_lib);
    // Only "sfx" itself is the sound library.
    for (std::optional<std::string> music :
         {std::optional<std::string>(), std::optional<std::string>("SFX"),
          std::optional<std::string>(" sfx")}) {
        EXPECT_TRUE(get_sfx_cloud_lib(music).enabled);
        EXPECT_EQ(get_sfx_cloud_lib(music).count, 0u);
    }
}

}  // namespace
}  // namespace cv
