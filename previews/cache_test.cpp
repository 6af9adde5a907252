// The cache count, eviction to 90 % of the limit in least-recently-used
// order, the limit and clear commands.
#include "previews/cache.h"

#include <gtest/gtest.h>

#include "footage/cache_files.h"
#include "footage/snapshot.h"
#include "footage/test_support.h"

namespace cv::previews {
namespace {

using footage::testing::write_bytes;

FootItem with_id(const std::string& id) {
    FootItem item;
    item.id = id;
    return item;
}

class PreviewCache : public footage::testing::FootageTest {
  protected:
    // A file of `size` bytes in a cache sub-folder, last written at `mtime`.
    std::string put(const std::string& folder, const std::string& name, size_t size,
                    int64_t mtime = 1000) {
        auto p = cache_dir() / folder / name;
        footage::testing::write_clip(p, std::string(size, 'x'), mtime);
        return p.string();
    }
    void add_item(const FootItem& item) {
        footage::with_footage([&](FootageStore& s) { s.items[item.id] = item; });
    }
    FootItem item(const std::string& id) {
        return footage::with_footage([&](FootageStore& s) { return s.items.at(id); });
    }
    void set_count(uint64_t bytes, uint64_t limit) {
        footage::with_footage([&](FootageStore& s) {
            s.cache_bytes = bytes;
            s.conf.cache_limit = limit;
        });
    }
    uint64_t count() {
        return footage::with_footage([](FootageStore& s) { return s.cache_bytes; });
    }
    std::vector<FootItem> enforce(std::set<std::string> protect = {}) {
        return footage::with_footage(
            [&](FootageStore& s) { return enforce_preview_cache_limit(s, protect); });
    }
    bool exists(const std::string& p) { return fs::exists(p); }
};

TEST_F(PreviewCache, KeysAndLimitsFollowTheirRules) {
    const std::pair<double, uint64_t> limits[] = {
        {0.1, 536870912ull}, {0.5, 536870912ull}, {1.5, 1610612736ull}, {5000, 2147483648000ull}};
    for (auto [gb, bytes] : limits) EXPECT_EQ(cache_limit_bytes(gb), bytes) << gb;
    EXPECT_EQ(file_size_or_zero(""), 0u);
    EXPECT_EQ(file_size_or_zero((home_ / "missing").string()), 0u);
}

TEST_F(PreviewCache, ACountAtTheLimitDeletesNothingAndOneByteOverGoesTo90Percent) {
    auto a = put("proxies", "aaaa_proxy.mp4", 40);
    auto b = put("scrub", "bbbb_scrub.jpg", 40);
    auto c = put("view", "cccc_view.mp4", 40);
    set_count(100, 100);
    EXPECT_TRUE(enforce().empty());
    EXPECT_TRUE(exists(a) && exists(b) && exists(c));

    set_count(101, 100);
    enforce();
    // Target 90: one 40-byte file brings 101 to 61.
    EXPECT_EQ(count(), 61u);
    EXPECT_EQ(exists(a) + exists(b) + exists(c), 2);
}

TEST_F(PreviewCache, EvictsOldestUseFirstThenFolderOrderAndResetsTheFieldsBehindIt) {
    // Use times: "used" where known, else the file's time. Equal times keep
    // the folder order proxies, scrub, view, stock, loop.
    auto loop = put("loop", "i1_loop.jpg", 10, 500);
    auto view = put("view", "i1_view.mp4", 10, 500);
    auto proxy = put("proxies", "i2_proxy.mp4", 10, 9000);
    auto orig = put("proxies", "i3_proxy.mp4", 10, 100);
    auto stock = put("stock", "st-1.mp4", 10, 400);
    auto poster = put("posters", "i1.webp", 10, 1);
    auto sprite = put("sprites", "i1_sprite.jpg", 10, 1);
    FootItem i1 = with_id("i1");
    i1.view = view;
    i1.loop = footage::Loop{loop, 4, 2, 8, 8, 8};
    i1.poster = poster;
    FootItem i2 = with_id("i2");
    i2.preview = proxy;
    FootItem i3 = with_id("i3");
    i3.preview = orig;
    i3.play_original = true;
    add_item(i1);
    add_item(i2);
    add_item(i3);
    footage::with_footage([](FootageStore& s) {
        s.used["i2"] = 50;  // used long ago, although its file is new
        s.stock_items["st-1"] = with_id("st-1");
    });
    set_count(200, 100);
    auto changed = enforce();
    // Every evictable file goes (200 - 60 = 140 > 90), oldest first; the
    // poster and the hover strip stay.
    EXPECT_FALSE(exists(proxy) || exists(orig) || exists(stock) || exists(view) || exists(loop));
    EXPECT_TRUE(exists(poster) && exists(sprite));
    EXPECT_EQ(count(), 150u);
    EXPECT_EQ(item("i1").view, "");
    EXPECT_FALSE(item("i1").loop);
    EXPECT_EQ(item("i1").poster, poster);
    EXPECT_EQ(item("i2").preview, "");
    EXPECT_EQ(item("i3").preview, orig) << "a playing original keeps its field";
    std::set<std::string> ids;
    for (auto& i : changed) ids.insert(i.id);
    EXPECT_EQ(ids, (std::set<std::string>{"i1", "i2"}));
    EXPECT_TRUE(footage::with_footage(
        [](FootageStore& s) { return s.stock_items.empty() && s.index_dirty; }));
}

TEST_F(PreviewCache, StopsAtTheTargetInUseOrder) {
    auto old1 = put("scrub", "a_scrub.jpg", 30, 100);
    auto old2 = put("proxies", "b_proxy.mp4", 30, 200);
    auto newer = put("view", "c_view.mp4", 30, 300);
    set_count(120, 100);  // target 90: deleting the oldest file is enough
    enforce();
    EXPECT_FALSE(exists(old1));
    EXPECT_TRUE(exists(old2) && exists(newer));
    EXPECT_EQ(count(), 90u);
}

TEST_F(PreviewCache, ProtectedBusyAndUndeletableFilesStayAndTheCountStaysAbove) {
    auto prot = put("view", "p_view.mp4", 50, 1);
    auto busy = put("view", "b_view.mp4", 50, 1);
    // A non-empty folder under a key cannot be deleted: it stays counted.
    write_bytes(cache_dir() / "proxies" / "d_dir" / "inner", "x");
    auto later = put("loop", "l_loop.jpg", 20, 5);
    footage::with_footage([](FootageStore& s) { s.preview_busy.insert("b"); });
    set_count(300, 100);
    enforce({"p"});
    EXPECT_TRUE(exists(prot) && exists(busy));
    EXPECT_FALSE(exists(later));
    EXPECT_EQ(count(), 280u);
}

TEST_F(PreviewCache, SetLimitClampsSavesEvictsAndPublishes) {
    auto v = put("view", "i1_view.mp4", 100, 10);
    FootItem i1 = with_id("i1");
    i1.view = v;
    add_item(i1);
    footage::with_footage([](FootageStore& s) {
        s.cache_bytes = 1ull << 30;
        s.full = true;
    });
    set_cache_limit(0.1);  // 0.5 GiB, below the count: evicts, keeps `full`
    EXPECT_FALSE(exists(v));
    auto conf = cv::testing::read_text(state_dir() / "footage.json");
    EXPECT_NE(conf.find("\"cache_limit\": 536870912"), std::string::npos) << conf;
    auto items = events_.named("footage-items");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].payload["items"][0]["view"], "");
    auto states = events_.named("footage-state");
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().payload["cache_limit"], 536870912ull);
    EXPECT_EQ(states.back().payload["full"], true);

    events_.clear();
    set_cache_limit(5000);  // above the count: `full` clears, nothing deleted
    EXPECT_TRUE(events_.named("footage-items").empty());
    EXPECT_EQ(events_.named("footage-state").back().payload["full"], false);
    EXPECT_EQ(events_.named("footage-state").back().payload["cache_limit"], 2147483648000ull);
}

TEST_F(PreviewCache, ClearDeletesTheEvictableFoldersResetsItemsAndAnswersTheBytes) {
    EXPECT_EQ(clear_preview_cache(), 0u);
    EXPECT_EQ(events_.named("footage-state").size(), 1u) << "an empty clear still publishes";
    events_.clear();

    auto poster = put("posters", "i1.webp", 7);
    auto sprite = put("sprites", "i1_s.jpg", 7);
    auto proxy = put("proxies", "i1_p.mp4", 11);
    auto sheet = put("scrub", "i1_s.jpg", 13);
    put("stock", "s-1.mp4", 17);
    put("loop", "i2_l.jpg", 19);
    FootItem i1 = with_id("i1");
    i1.ready = true;
    i1.poster = poster;
    i1.sprite = sprite;
    i1.preview = proxy;
    i1.scrub = footage::Scrub{sheet};
    FootItem i2 = with_id("i2");
    i2.preview = "kept.mp4";
    i2.play_original = true;
    add_item(i1);
    add_item(i2);
    footage::with_footage([](FootageStore& s) {
        s.cache_bytes = 100;
        s.full = true;
        s.preview_busy.insert("i1");  // clearing spares nothing
    });
    EXPECT_EQ(clear_preview_cache(), 60u);
    EXPECT_EQ(count(), 40u);
    auto i = item("i1");
    EXPECT_EQ(i.poster, poster);
    EXPECT_EQ(i.sprite, sprite);
    EXPECT_TRUE(i.ready);
    EXPECT_EQ(i.preview, "");
    EXPECT_FALSE(i.scrub);
    EXPECT_EQ(item("i2").preview, "kept.mp4");
    auto items = events_.named("footage-items");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].payload["items"].size(), 1u);
    EXPECT_EQ(events_.named("footage-state").back().payload["full"], false);
}

TEST_F(PreviewCache, ARemadeFileCountsOnlyItsDifference) {
    auto view = put("view", "i1_view.mp4", 100);
    FootItem before = with_id("i1");
    before.view = view;
    auto sizes = output_sizes_before(before, PreviewKind::view, cache_dir());
    put("view", "i1_view.mp4", 130);
    footage::with_footage([&](FootageStore& s) {
        s.cache_bytes = 100;
        count_job_output(s, before, PreviewKind::view, sizes);
    });
    EXPECT_EQ(count(), 130u);

    // A poster a thumbnail made before the basic job is not counted twice;
    // a new sprite counts whole.
    auto poster = put("posters", "i2.webp", 50);
    FootItem fresh = with_id("i2");
    auto basic = output_sizes_before(fresh, PreviewKind::basic, cache_dir());
    put("posters", "i2.webp", 40);
    fresh.poster = poster;
    fresh.sprite = put("sprites", "i2_s.jpg", 25);
    footage::with_footage([&](FootageStore& s) {
        s.cache_bytes = 50;
        count_job_output(s, fresh, PreviewKind::basic, basic);
    });
    EXPECT_EQ(count(), 65u);
    EXPECT_EQ(job_output_bytes(fresh, PreviewKind::basic), 65u);
}

}  // namespace
}  // namespace cv::previews
