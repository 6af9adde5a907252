// Views and scrub sheets on demand: cache hits, one job for two requests,
// failures, items that leave meanwhile, and the wait's limit.
#include "previews/ondemand.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/path_text.h"
#include "platform/presence.h"
#include "previews/cache.h"
#include "previews/inflight.h"
#include "previews/test_support.h"

namespace cv::previews {
namespace {

using namespace std::chrono_literals;
using footage::FootageStore;

class OnDemand : public testing::PreviewTest {
  protected:
    FootItem add(const std::string& id, const std::string& file = "clip.mov") {
        FootItem i;
        i.id = id;
        i.path = (home_ / file).string();
        i.ready = true;
        footage::testing::write_bytes(i.path, "clip");
        footage::with_footage([&](FootageStore& s) { s.items[id] = i; });
        return i;
    }
    FootItem item(const std::string& id) {
        return footage::with_footage([&](FootageStore& s) { return s.items.at(id); });
    }
    uint64_t count() {
        return footage::with_footage([](FootageStore& s) { return s.cache_bytes; });
    }
};

TEST_F(OnDemand, MakesAViewOnceAndAnswersFromTheCacheAfterwards) {
    add("a");
    auto made = prepare_footage_view("a", PreviewKind::view);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->view, (cache_dir() / "view/a_view.mp4").string());
    EXPECT_EQ(item("a").view, made->view);
    EXPECT_EQ(count(), 500u);
    ASSERT_EQ(events_.named("footage-items").size(), 1u);
    EXPECT_FALSE(events_.named("footage-state").empty());
    EXPECT_EQ(requests().size(), 1u);
    auto req = requests()[0];
    EXPECT_EQ(req["cmd"], "view");
    EXPECT_EQ(req["key"], "a");
    EXPECT_EQ(req["out"], cache_dir().string());
    EXPECT_TRUE(footage::with_footage(
        [](FootageStore& s) { return s.used.contains("a") && s.preview_busy.empty(); }));

    auto again = prepare_footage_view("a", PreviewKind::view);
    ASSERT_TRUE(again);
    EXPECT_EQ(requests().size(), 1u) << "a hit asks no service";

    // Deleted outside the program: made again, counted by what it adds.
    fs::remove(made->view);
    ASSERT_TRUE(prepare_footage_view("a", PreviewKind::view));
    EXPECT_EQ(requests().size(), 2u);

    auto scrub = prepare_footage_view("a", PreviewKind::scrub);
    ASSERT_TRUE(scrub);
    ASSERT_TRUE(scrub->scrub);
    EXPECT_EQ(scrub->scrub->n, 20u);
    EXPECT_EQ(scrub->view, made->view) << "the view stays";
}

// The engine takes paths in the program's text form, as the background
// jobs send them: a name that is not UTF-8 is viewed and scrubbed too.
TEST_F(OnDemand, AClipWhoseNameIsNotUtf8IsSentInItsTextForm) {
    const FootItem odd = add("odd", "caf\xe9 \xff.mov");
    for (auto kind : {PreviewKind::view, PreviewKind::scrub}) {
        auto made = prepare_footage_view("odd", kind);
        ASSERT_TRUE(made) << made.error();
        ASSERT_FALSE(requests().empty());
        EXPECT_EQ(requests().back()["path"], path_to_text(odd.path));
        EXPECT_EQ(path_from_text(requests().back()["path"].get<std::string>()), odd.path);
    }
}

// A clip on a drive that is unplugged: said so, and no engine is asked.
TEST_F(OnDemand, AClipOnAnUnpluggedDriveIsSaidToBeSo) {
    const fs::path card = home_ / "media/CARD";
    FootItem i = add("away", "media/CARD/a.mov");
    platform::remember_points((home_ / "media").string(), {card.string()});
    platform::set_mount_table_for_tests([] { return std::vector<platform::MountEntry>{}; });
    fs::remove(i.path);
    auto made = prepare_footage_view("away", PreviewKind::view);
    platform::set_mount_table_for_tests(nullptr);
    platform::forget_points((home_ / "media").string());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), footage::kDriveAwayErr);
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(footage::with_footage([](FootageStore& s) { return s.preview_busy.empty(); }));
}

TEST_F(OnDemand, StillsMissingItemsAndServiceFailures) {
    FootItem pic = add("pic", "pic.png");
    footage::with_footage([](FootageStore& s) { s.items["pic"].still = true; });
    EXPECT_EQ(prepare_footage_view("pic", PreviewKind::view).error(), "still");
    EXPECT_EQ(prepare_footage_view("nope", PreviewKind::scrub).error(), "no_item");
    EXPECT_TRUE(requests().empty()) << "no service for either";

    add("bad", "fail.mov");
    EXPECT_EQ(prepare_footage_view("bad", PreviewKind::view).error(), "broken clip");
    EXPECT_EQ(item("bad").view, "");
    EXPECT_EQ(item("bad").err, "") << "on demand never marks the item";
    EXPECT_TRUE(footage::with_footage(
        [](FootageStore& s) { return s.failed_jobs.empty() && s.preview_busy.empty(); }));
}

TEST_F(OnDemand, TwoRequestsAtOnceMakeOneJobAndViewAndScrubRunSideBySide) {
    use_fake("", 700);
    add("a");
    auto first =
        std::async(std::launch::async, [] { return prepare_footage_view("a", PreviewKind::view); });
    while (requests().empty()) std::this_thread::sleep_for(10ms);
    auto second =
        std::async(std::launch::async, [] { return prepare_footage_view("a", PreviewKind::view); });
    auto scrub = std::async(std::launch::async,
                            [] { return prepare_footage_view("a", PreviewKind::scrub); });
    auto a = first.get(), b = second.get(), c = scrub.get();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->view, b->view);
    EXPECT_TRUE(c->scrub);
    int views = 0;
    for (auto& r : requests()) views += r["cmd"] == "view";
    EXPECT_EQ(views, 1);
    EXPECT_EQ(requests().size(), 2u);
}

TEST_F(OnDemand, AWaitingRequestRunsItsOwnJobWhenTheFirstFails) {
    use_fake("", 500);
    add("a", "fail-first.mov");
    auto first =
        std::async(std::launch::async, [] { return prepare_footage_view("a", PreviewKind::view); });
    while (requests().empty()) std::this_thread::sleep_for(10ms);
    auto second =
        std::async(std::launch::async, [] { return prepare_footage_view("a", PreviewKind::view); });
    EXPECT_EQ(first.get().error(), "broken clip");
    EXPECT_EQ(second.get().error(), "broken clip");
    EXPECT_EQ(requests().size(), 2u);
}

TEST_F(OnDemand, AnItemRemovedWhileItsJobRunsIsNoItemAndAddsNoBytes) {
    const fs::path gate = home_ / "answer now";
    use_fake("", 0, gate.string());
    add("a");
    auto job =
        std::async(std::launch::async, [] { return prepare_footage_view("a", PreviewKind::view); });
    while (requests().empty()) std::this_thread::sleep_for(10ms);
    footage::with_footage([](FootageStore& s) { s.items.erase("a"); });
    footage::testing::write_bytes(gate.string(), "");
    EXPECT_EQ(job.get().error(), "no_item");
    EXPECT_EQ(count(), 0u);
}

TEST_F(OnDemand, WaitingForAnotherRequestEndsAtTheKindsLimit) {
    add("a");
    set_limits_for_tests(400ms);
    ASSERT_TRUE(claim_preview_job("a", PreviewKind::scrub));
    EXPECT_EQ(prepare_footage_view("a", PreviewKind::scrub).error(), "timeout");
    release_preview_job("a", PreviewKind::scrub);
    EXPECT_TRUE(requests().empty());
}

TEST_F(OnDemand, TheEvictionAfterAViewKeepsThatView) {
    add("a");
    FootItem old = add("old", "old.mov");
    auto old_view = cache_dir() / "view/old_view.mp4";
    footage::testing::write_bytes(old_view, std::string(600, 'v'));
    footage::with_footage([&](FootageStore& s) {
        s.items["old"].view = old_view.string();
        s.conf.cache_limit = 800;
        s.cache_bytes = 600;
        s.used["old"] = 1;
    });
    auto made = prepare_footage_view("a", PreviewKind::view);
    ASSERT_TRUE(made);
    EXPECT_TRUE(fs::exists(made->view));
    EXPECT_FALSE(fs::exists(old_view));
    EXPECT_EQ(item("old").view, "");
    EXPECT_EQ(count(), 500u);
    bool reset_sent = false;
    for (auto& e : events_.named("footage-items"))
        for (auto& i : e.payload["items"]) reset_sent |= i["id"] == "old" && i["view"] == "";
    EXPECT_TRUE(reset_sent);
}

}  // namespace
}  // namespace cv::previews
