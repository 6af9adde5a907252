// The inbox refresh: which files become inbox items, of which kind, in
// which order, and how the items and the events follow the disk.
#include "inbox/refresh.h"

#include <gtest/gtest.h>

#include "footage/media.h"
#include "inbox/ops.h"
#include "inbox/test_support.h"

namespace cv::inbox {
namespace {

using testing::InboxTest;
using testing::now_secs;
constexpr int64_t kDay = 86400;

class InboxRefresh : public InboxTest {
  protected:
    std::vector<std::string> ids_in(const char* event) {
        std::vector<std::string> out;
        for (const auto& e : events_.named(event)) {
            if (std::string(event) == "footage-items")
                for (const auto& i : e.payload["items"]) out.push_back(i["id"]);
            else
                for (const auto& i : e.payload["ids"]) out.push_back(i);
        }
        return out;
    }
};

TEST_F(InboxRefresh, ListsRecentFootageOfTheWatchedFoldersWithTheirKinds) {
    auto dl = clip(downloads() / "new.mp4");
    auto deep = clip(downloads() / "a/b/deep.mov");
    auto too_deep = clip(downloads() / "a/b/c/deeper.mov");
    auto old = clip(downloads() / "old.mp4", 15 * kDay);
    auto copied = clip(downloads() / "copied.mkv", 300 * kDay);
    const int64_t yesterday = now_secs() - kDay;
    created_at(copied, yesterday);  // copied in yesterday: an old mtime, a new birth
    auto text = clip(downloads() / "notes.txt");
    auto dotfile = clip(downloads() / ".hidden.mp4");
    auto dotdir = clip(downloads() / ".cache/x.mp4");
    auto desk = clip(desktop() / "shot.png");
    auto desk_deep = clip(desktop() / "sub/shot.png");
    auto screen = clip(pictures() / "Screenshots/s.png");
    auto own = clip(exports() / "Скопированные картинки/c.png");
    auto link_dl = clip(exports() / "Скачанное/video.webm");
    auto messenger = clip(downloads() / "Telegram Desktop/voice.mp4");

    refresh_inbox();
    auto items = inbox_items();
    std::map<std::string, std::string> want = {
        {dl.string(), "dl"},        {deep.string(), "dl"},       {copied.string(), "dl"},
        {desk.string(), "desk"},    {screen.string(), "screen"}, {own.string(), "clip"},
        {link_dl.string(), "link"}, {messenger.string(), "dl"},
    };
    std::map<std::string, std::string> got;
    for (const auto& [path, item] : items) got[path] = item.inbox;
    EXPECT_EQ(got, want);
    for (const auto& p : {too_deep, old, text, dotfile, dotdir, desk_deep})
        EXPECT_FALSE(items.contains(p.string())) << p;
    // Sorted by creation, not by the old modification time.
    EXPECT_EQ(items[copied.string()].at, static_cast<uint64_t>(yesterday));

    // Everything new went out, newest first, and a quiet second run says nothing.
    auto sent = events_.named("footage-items");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload["items"].size(), want.size());
    EXPECT_EQ(sent[0].payload["items"].back()["path"], copied.string());
    events_.clear();
    refresh_inbox();
    EXPECT_TRUE(events_.all().empty());
}

TEST_F(InboxRefresh, EmptyAndFreshFilesRaiseSettling) {
    testing::write_bytes(desktop() / "empty.mp4", "");
    refresh_inbox();
    EXPECT_TRUE(inbox_items().empty());
    EXPECT_TRUE(inbox_settling());

    inbox_settling() = false;
    auto writing = clip(desktop() / "writing.mp4", 0);
    fs::remove(desktop() / "empty.mp4");
    refresh_inbox();
    EXPECT_TRUE(inbox_items().contains(writing.string())) << "listed while it settles";
    EXPECT_TRUE(inbox_settling());
}

TEST_F(InboxRefresh, OnlyTheNewest400StayAndTheCutOnesLeave) {
    for (int i = 0; i < 400; ++i) clip(downloads() / ("c" + std::to_string(i) + ".mp4"), 100 + i);
    refresh_inbox();
    ASSERT_EQ(inbox_items().size(), 400u);
    auto oldest = downloads() / "c399.mp4";
    auto oldest_id = inbox_items()[oldest.string()].id;
    events_.clear();

    clip(downloads() / "newest.mp4", 10);
    refresh_inbox();
    auto items = inbox_items();
    EXPECT_EQ(items.size(), 400u);
    EXPECT_FALSE(items.contains(oldest.string()));
    EXPECT_EQ(ids_in("footage-removed"), std::vector<std::string>{oldest_id});
}

TEST_F(InboxRefresh, HiddenChangedAndLibraryFilesFollowTheirIds) {
    auto a = clip(downloads() / "a.mp4");
    auto b = clip(downloads() / "b.mp4");
    auto lib = clip(downloads() / "lib.mp4");
    // lib.mp4 is also a footage library item: the library keeps it.
    auto lib_item = footage::make_footage_item(downloads().string(), downloads().string(),
                                               lib.string(), 6, disk_mtime(lib.string()));
    footage::with_footage([&](footage::FootageStore& s) { s.items[lib_item.id] = lib_item; });
    refresh_inbox();
    auto items = inbox_items();
    EXPECT_EQ(items.size(), 2u);
    std::string a_id = items[a.string()].id, b_id = items[b.string()].id;
    events_.clear();

    inbox_hide({a_id});
    EXPECT_FALSE(inbox_items().contains(a.string()));
    EXPECT_EQ(ids_in("footage-removed"), std::vector<std::string>{a_id});

    // A changed file is the same item, told again as changed.
    events_.clear();
    clip(b, 30, "more frames");
    refresh_inbox();
    EXPECT_TRUE(ids_in("footage-removed").empty());
    ASSERT_EQ(ids_in("footage-items").size(), 1u);
    EXPECT_EQ(ids_in("footage-items")[0], b_id);
    EXPECT_TRUE(footage::with_footage([&](footage::FootageStore& s) {
        return s.items.at(lib_item.id).source == downloads().string();
    }));
}

TEST_F(InboxRefresh, SwitchesAddedFoldersAndDroppedFiles) {
    auto shot = clip(pictures() / "Screenshots/s.png");
    auto elsewhere = clip(dir("Work/raw") / "take.mov");
    auto dl = clip(downloads() / "d.mp4");
    auto old = clip(dir("Archive") / "year.mp4", 365 * kDay);
    change_conf([&](footage::InboxConf& in) {
        in.off = {"screen", "dl"};
        // Downloads listed here as well gives one item per file.
        in.dirs = {(pictures() / "Screenshots").string(), dir("Work").string(),
                   downloads().string()};
    });
    ASSERT_EQ(inbox_drop({old.string()}), 1u);
    auto items = inbox_items();
    EXPECT_EQ(kind_of(shot), "screen") << "an added folder is walked whatever the switch";
    EXPECT_EQ(kind_of(elsewhere), "screen");
    EXPECT_EQ(kind_of(dl), "dl");
    EXPECT_EQ(kind_of(old), "drop") << "a dropped file is listed whatever its age";
    EXPECT_GE(items[old.string()].at, static_cast<uint64_t>(now_secs() - 5))
        << "and sorts by its drop";
    EXPECT_EQ(items.size(), 4u);
}

TEST_F(InboxRefresh, TheOrderFolderOfTheCurrentProject) {
    fs::path order = dir("Projects/Film");
    auto take = clip(order / "a/b/c/take.mov");
    auto too_deep = clip(order / "a/b/c/d/deeper.mov");
    auto pasted = clip(order / "Вставки/Скрин 2026-01-01 10-00-00.png");
    auto copy = clip(order / "Вставки/x.mp4");
    change_conf([&](footage::InboxConf& in) { in.orders["Фильм"] = order.string(); });
    refresh_inbox();
    EXPECT_TRUE(inbox_items().empty()) << "no project: no order folder";

    set_timeline(Json{{"project", "Фильм"}, {"segments", Json::array()}});
    ASSERT_TRUE(read_resolve_timeline(false));
    refresh_inbox();
    EXPECT_EQ(kind_of(take), "order");
    EXPECT_EQ(kind_of(pasted), "clip");
    EXPECT_EQ(kind_of(copy), "order");
    EXPECT_EQ(kind_of(too_deep), "");
}

TEST_F(InboxRefresh, ABudgetSpentOnOneGroupLeavesTheOtherItsOwn) {
    // 20,000 entries on the Desktop use up the first group: the clip folder
    // after it is not reached, the Downloads still are.
    fs::path d = desktop();
    for (int i = 0; i < 20000; ++i)
        testing::write_bytes(d / ("n" + std::to_string(i) + ".txt"), "");
    auto own = clip(exports() / "Скопированные картинки/c.png");
    auto dl = clip(downloads() / "d.mp4");
    refresh_inbox();
    EXPECT_EQ(kind_of(own), "");
    EXPECT_EQ(kind_of(dl), "dl");
}

TEST_F(InboxRefresh, LinksAreNeitherListedNorDropped) {
    auto real = clip(dir("Elsewhere") / "real.mp4");
    fs::create_symlink(real, desktop() / "link.mp4");
    fs::create_symlink(real.parent_path(), desktop() / "linked_dir");
    EXPECT_EQ(inbox_drop({(desktop() / "link.mp4").string()}), 0u)
        << "a drop the refresh would not list is not counted";
    EXPECT_TRUE(inbox_items().empty());
}

}  // namespace
}  // namespace cv::inbox
