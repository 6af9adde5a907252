// Stock previews: which address a clip is fetched from, how the attempts
// fall back, what is kept and counted, and one download per id however many
// ask at once.
#include "previews/stock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "core/test_fixtures.h"
#include "previews/test_support.h"

namespace cv::previews {
namespace {

using namespace std::chrono_literals;
using footage::FootageStore;

constexpr std::string_view kFront = "https://corvanta.example/stock_relay.php?p=clip";
constexpr std::string_view kDirect = "https://cdn.stock.example/clip.mp4";

// A stock side that records its calls and answers from a table by address.
struct FakeStock {
    struct Answer {
        std::string bytes;        // written to the part file
        bool fail = false;        // then fails...
        bool before_data = true;  // ...with or without data having arrived
    };
    std::map<std::string, Answer> answers;
    std::optional<std::string> direct = std::string(kDirect);
    std::optional<bool> known;
    std::vector<std::string> calls;  // "<url> direct|relay"
    std::vector<bool> set;
    std::mutex mu;
    std::chrono::milliseconds delay{0};

    StockHooks hooks() {
        return {
            [this](const std::string&) { return direct; },
            [this](const std::string& url, const std::string& part,
                   bool is_direct) -> std::expected<uint64_t, StockDownloadError> {
                Answer a;
                {
                    std::lock_guard lock(mu);
                    calls.push_back(url + (is_direct ? " direct" : " relay"));
                    a = answers[url];
                }
                std::this_thread::sleep_for(delay);
                // Appends, as a careless downloader would: the caller must hand
                // it an empty file.
                std::ofstream(part, std::ios::binary | std::ios::app) << a.bytes;
                if (a.fail) return std::unexpected(StockDownloadError{"HTTP 403", a.before_data});
                return fs::file_size(part);
            },
            [this] { return known; },
            [this](bool works) {
                set.push_back(works);
                known = works;
            },
        };
    }
};

class Stock : public testing::PreviewTest {
  protected:
    void SetUp() override {
        testing::PreviewTest::SetUp();
        stock_.answers[std::string(kFront)] = {"relay-bytes"};
        stock_.answers[std::string(kDirect)] = {"direct-bytes"};
    }
    void TearDown() override {
        set_stock_hooks({});
        testing::PreviewTest::TearDown();
    }
    void route(const std::string& r) {
        footage::with_footage([&](FootageStore& s) { s.conf.stock_route = r; });
    }
    Result<FootItem> prep(const std::string& id = "clip-1") {
        set_stock_hooks(stock_.hooks());
        return prepare_stock_preview(id, std::string(kFront));
    }
    std::string clip_bytes(const std::string& id = "clip-1") {
        fs::path p = cache_dir() / "stock" / (id + ".mp4");
        return fs::exists(p) ? cv::testing::read_text(p) : "<none>";
    }
    FakeStock stock_;
};

TEST_F(Stock, TheRouteAndWhatIsKnownChooseTheAddress) {
    struct Case {
        std::string route;
        bool has_direct;
        std::optional<bool> known;
        bool direct_fails;
        bool before_data;
        std::vector<std::string> calls;
        std::string bytes;
        std::vector<bool> set;
    };
    const std::string d = std::string(kDirect) + " direct", r = std::string(kFront) + " relay";
    const std::vector<Case> cases = {
        {"auto", false, std::nullopt, false, true, {r}, "relay-bytes", {}},
        {"corvanta", true, std::nullopt, false, true, {r}, "relay-bytes", {}},
        {"direct", true, false, false, true, {d}, "direct-bytes", {}},
        {"auto", true, false, false, true, {r}, "relay-bytes", {}},
        {"auto", true, std::nullopt, false, true, {d}, "direct-bytes", {true}},
        {"auto", true, true, false, true, {d}, "direct-bytes", {true}},
        // A direct attempt that got nothing marks the file server as closed;
        // one that broke midway leaves what is known as it was. Either way the
        // fallback starts from an empty file.
        {"auto", true, std::nullopt, true, true, {d, r}, "relay-bytes", {false}},
        {"auto", true, std::nullopt, true, false, {d, r}, "relay-bytes", {}},
        {"", true, true, true, false, {d, r}, "relay-bytes", {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        stock_.calls.clear();
        stock_.set.clear();
        stock_.known = c.known;
        stock_.direct = c.has_direct ? std::optional(std::string(kDirect)) : std::nullopt;
        stock_.answers[std::string(kDirect)] = {"direct-bytes", c.direct_fails, c.before_data};
        route(c.route);
        const std::string id = "c" + std::to_string(n++);
        auto item = prep(id);
        ASSERT_TRUE(item) << item.error();
        EXPECT_EQ(stock_.calls, c.calls);
        EXPECT_EQ(clip_bytes(id), c.bytes);
        EXPECT_EQ(stock_.set, c.set);
        EXPECT_FALSE(fs::exists(cache_dir() / "stock" / (id + ".part")));
    }
}

TEST_F(Stock, ADirectRouteNeverFallsBackAndAFailedDownloadAnswersItsText) {
    route("direct");
    stock_.answers[std::string(kDirect)] = {"half", true, false};
    auto item = prep();
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error(), "HTTP 403");
    EXPECT_EQ(stock_.calls.size(), 1u);
    EXPECT_FALSE(fs::exists(cache_dir() / "stock/clip-1.mp4"));
    EXPECT_TRUE(footage::with_footage([](FootageStore& s) { return s.stock_items.empty(); }));
    // The next attempt starts over from an empty file.
    stock_.answers[std::string(kDirect)] = {"whole"};
    ASSERT_TRUE(prep());
    EXPECT_EQ(clip_bytes(), "whole");
}

TEST_F(Stock, APreparedClipBecomesAnItemCountedInTheCacheAndIsAnsweredFromMemory) {
    auto item = prep();
    ASSERT_TRUE(item) << item.error();
    EXPECT_EQ(item->id, "clip-1");
    EXPECT_EQ(item->name, "clip-1");
    EXPECT_EQ(item->ext, "mp4");
    EXPECT_EQ(item->path, (cache_dir() / "stock/clip-1.mp4").string());
    EXPECT_EQ(item->size, 12u);  // "direct-bytes"
    EXPECT_TRUE(item->ready);
    EXPECT_EQ(item->poster, (cache_dir() / "posters/clip-1.webp").string());
    ASSERT_TRUE(item->scrub);
    // The clip, poster, sprite, proxy and scrub sheet of the fake.
    EXPECT_EQ(footage::with_footage([](FootageStore& s) { return s.cache_bytes; }),
              12u + 100 + 200 + 300 + 400);
    EXPECT_GT(footage::with_footage([](FootageStore& s) { return s.used.at("clip-1"); }), 0u);
    EXPECT_EQ(events_.named("footage-state").size(), 1u);
    EXPECT_EQ(requests().size(), 2u);

    events_.clear();
    auto again = prep();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *item);
    EXPECT_TRUE(events_.all().empty());
    EXPECT_EQ(stock_.calls.size(), 1u);
    EXPECT_EQ(requests().size(), 2u);

    // A clip deleted behind the program's back is fetched again.
    fs::remove(cache_dir() / "stock/clip-1.mp4");
    ASSERT_TRUE(prep());
    EXPECT_EQ(stock_.calls.size(), 2u);
}

TEST_F(Stock, WithoutAnEngineOrWithAFailedBasicTheItemIsStoredAsItIs) {
    env_.set("CV_FOOT_PY", (home_ / "no-python").string());
    auto bare = prep("bare");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->play_original);
    EXPECT_TRUE(bare->poster.empty());
    EXPECT_FALSE(bare->ready);

    use_fake();
    auto failed = prep("fail-1");  // the fake fails paths holding "fail"
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->err, "broken clip");
    EXPECT_FALSE(failed->scrub);
    EXPECT_EQ(requests().size(), 1u);  // no scrub after a failed basic
    auto kept = prep("fail-1");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->err, "broken clip");
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(Stock, TwoPreparationsOfOneIdShareOneDownload) {
    stock_.delay = 300ms;
    set_stock_hooks(stock_.hooks());
    auto one = std::async(std::launch::async,
                          [] { return prepare_stock_preview("same", std::string(kFront)); });
    std::this_thread::sleep_for(50ms);
    auto two = std::async(std::launch::async,
                          [] { return prepare_stock_preview("same", std::string(kFront)); });
    auto a = one.get(), b = two.get();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(stock_.calls.size(), 1u);
    EXPECT_EQ(clip_bytes("same"), "direct-bytes");
}

TEST_F(Stock, PreparingEvictsOtherPreviewsButNeverTheClip) {
    footage::testing::write_bytes(cache_dir() / "view/old_view.mp4", std::string(900, 'v'));
    footage::with_footage([](FootageStore& s) {
        s.conf.cache_limit = 1000;
        s.cache_bytes = 900;
        s.used["old"] = 1;
    });
    ASSERT_TRUE(prep());
    EXPECT_FALSE(fs::exists(cache_dir() / "view/old_view.mp4"));
    EXPECT_TRUE(fs::exists(cache_dir() / "stock/clip-1.mp4"));
    EXPECT_TRUE(
        footage::with_footage([](FootageStore& s) { return s.stock_items.contains("clip-1"); }));
}

}  // namespace
}  // namespace cv::previews
