// The track cache against the fake service: the address and name rules,
// hits without traffic, the size limit, failures that leave nothing, the
// 12-entry bound and two calls for one track at once.
#include "people/tracks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "core/folders.h"
#include "people/test_support.h"

namespace cv::people {
namespace {

namespace fs = std::filesystem;

class TrackCache : public PeopleTest {
  protected:
    std::string url(const std::string& name) const {
        return fake_.base_url() + "/studio_people_tracks/" + name;
    }
    fs::path folder() const { return *app_data_dir() / "people_tracks"; }
    void serve(const std::string& name, std::string body) {
        answer("studio_people_tracks/" + name, 200, std::move(body), "audio/mpeg");
    }
    size_t entries() const {
        size_t n = 0;
        for ([[maybe_unused]] auto& e : fs::directory_iterator(folder())) ++n;
        return n;
    }
};

TEST(TrackNames, FollowTheCacheRule) {
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {"a.mp3", true},
        {"Track-01_b.mp3", true},
        {std::string(76, 'x') + ".mp3", true},
        {std::string(77, 'x') + ".mp3", false},
        {".mp3", false},  // four bytes, but it starts with "."
        {"x.MP3", false},
        {".x.mp3", false},
        {"my track.mp3", false},
        {"трек.mp3", false},
        {"a.mp3?x=1", false},
        {"dir/a.mp3", false},
        {"a.wav", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_track_file_name(c.name), c.ok) << c.name;
}

TEST_F(TrackCache, RefusesAddressesOutsideTheTrackFolderWithoutTraffic) {
    const std::string other_host =
        "http://localhost:" + std::to_string(fake_.port()) + "/studio_people_tracks/a.mp3";
    for (const std::string& u : {url("a.mp3?x=1"), url("A.MP3"), url("mp3"), url(".a.mp3"),
                                 url("a b.mp3"), url("ä.mp3"), url(std::string(77, 'x') + ".mp3"),
                                 other_host, fake_.base_url() + "/studio_people_track/a.mp3"}) {
        auto r = people_track_cache(u);
        ASSERT_FALSE(r) << u;
        EXPECT_EQ(r.error(), "bad") << u;
    }
    EXPECT_TRUE(fake_.requests().empty());
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(TrackCache, DownloadsOnceAndAnswersTheSamePathAfterwards) {
    serve("demo.mp3", "ID3 demo bytes");
    auto first = people_track_cache(url("demo.mp3"));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, (folder() / "demo.mp3").string());
    EXPECT_EQ(cv::testing::read_text(*first), "ID3 demo bytes");
    auto when = fs::last_write_time(*first);

    auto again = people_track_cache(url("demo.mp3"));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(sent("studio_people_tracks/demo.mp3"), 1u);
    EXPECT_EQ(fs::last_write_time(*first), when);
    EXPECT_FALSE(fs::exists(folder() / "demo.mp3.part"));
}

TEST_F(TrackCache, KeepsBodiesUpToTheLimitAndNothingOfFailures) {
    serve("exact.mp3", "ID3" + std::string(kMaxTrackBytes - 3, 'a'));
    auto exact = people_track_cache(url("exact.mp3"));
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(fs::file_size(*exact), kMaxTrackBytes);

    struct Case {
        std::string name;
        uint16_t status;
        std::string body;
        std::string error;
    } cases[] = {
        {"over.mp3", 200, "ID3" + std::string(kMaxTrackBytes - 2, 'a'), "big"},
        {"gone.mp3", 404, "not here", "net"},
        {"down.mp3", 500, "", "net"},
    };
    for (const auto& c : cases) {
        answer("studio_people_tracks/" + c.name, c.status, c.body, "audio/mpeg");
        auto r = people_track_cache(url(c.name));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        EXPECT_FALSE(fs::exists(folder() / c.name)) << c.name;
        EXPECT_FALSE(fs::exists(folder() / (c.name + ".part"))) << c.name;
    }
}

// Only an MP3 is kept: an error page answered with 200 is no track, and a
// file an older version kept in its place is fetched again.
TEST_F(TrackCache, OnlyABodyThatIsAnMp3IsKept) {
    const std::string frame("\xFF\xFB\x90\x64rest of the frame", 21);
    struct Case {
        std::string body;
        bool kept;
    } cases[] = {
        {"{}", false},
        {"<html>not found</html>", false},
        {"", false},
        {"ID3\x04\x00 tag", true},
        {frame, true},
        {std::string("\xFF\xFB\xF0\x64", 4), false},  // bit rate index 15
        {std::string("\xFF\xFB\x9C\x64", 4), false},  // sample rate index 3
        {std::string("\xFF\xF9\x90\x64", 4), false},  // layer bits 0
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string name = "c" + std::to_string(++i) + ".mp3";
        serve(name, c.body);
        auto r = people_track_cache(url(name));
        EXPECT_EQ(bool(r), c.kept) << name;
        if (!r) {
            EXPECT_EQ(r.error(), "net");
        }
        EXPECT_EQ(fs::exists(folder() / name), c.kept) << name;
        EXPECT_FALSE(fs::exists(folder() / (name + ".part"))) << name;
    }
    cv::testing::write_text(folder() / "a.mp3", "{}");
    serve("a.mp3", frame);
    auto r = people_track_cache(url("a.mp3"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(cv::testing::read_text(*r), frame);
    EXPECT_EQ(sent("studio_people_tracks/a.mp3"), 1u);
}

TEST_F(TrackCache, AThirteenthTrackEvictsTheOldest) {
    fs::create_directories(folder());
    auto base = fs::file_time_type::clock::now() - std::chrono::hours(10);
    for (int i = 0; i < 12; ++i) {
        auto f = folder() / ("t" + std::to_string(i) + ".mp3");
        cv::testing::write_text(f, "old");
        fs::last_write_time(f, base + std::chrono::minutes(i));
    }
    serve("new.mp3", "ID3 fresh");
    auto r = people_track_cache(url("new.mp3"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(entries(), kTrackCacheEntries);
    EXPECT_FALSE(fs::exists(folder() / "t0.mp3"));
    EXPECT_TRUE(fs::exists(folder() / "t1.mp3"));
    EXPECT_TRUE(fs::exists(*r));
}

TEST_F(TrackCache, NeverEvictsTheTrackItAnswers) {
    // Files from a clock ahead of ours: the new download is the oldest entry.
    fs::create_directories(folder());
    auto ahead = fs::file_time_type::clock::now() + std::chrono::hours(5);
    for (int i = 0; i < 12; ++i) {
        auto f = folder() / ("t" + std::to_string(i) + ".mp3");
        cv::testing::write_text(f, "later");
        fs::last_write_time(f, ahead + std::chrono::minutes(i));
    }
    serve("mine.mp3", "ID3 answered");
    auto r = people_track_cache(url("mine.mp3"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(cv::testing::read_text(*r), "ID3 answered");
    EXPECT_EQ(entries(), kTrackCacheEntries);
    EXPECT_FALSE(fs::exists(folder() / "t0.mp3"));
}

TEST_F(TrackCache, TwoCallsForOneTrackDownloadItOnce) {
    serve("both.mp3", "ID3" + std::string(200'000, 'b'));
    fake_.hold("studio_people_tracks/both.mp3");
    auto a = std::async(std::launch::async, [&] { return people_track_cache(url("both.mp3")); });
    ASSERT_TRUE(fake_.wait_for_requests("studio_people_tracks/both.mp3", 1));
    auto b = std::async(std::launch::async, [&] { return people_track_cache(url("both.mp3")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fake_.release("studio_people_tracks/both.mp3");
    auto ra = a.get(), rb = b.get();
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(*ra, *rb);
    EXPECT_EQ(sent("studio_people_tracks/both.mp3"), 1u);
    EXPECT_EQ(cv::testing::read_text(*ra), "ID3" + std::string(200'000, 'b'));
}

}  // namespace
}  // namespace cv::people
