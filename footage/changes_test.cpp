// Folder checks, the incremental rescan, the polling pass and the folder
// watcher on real notifications.
#include "footage/changes.h"

#include <gtest/gtest.h>

#include "core/folders.h"
#include "footage/library.h"
#include "footage/media.h"
#include "footage/scan.h"
#include "footage/settle.h"
#include "footage/test_support.h"
#include "footage/watcher.h"

namespace cv::footage {
namespace {

using testing::Event;
using testing::write_clip;
using namespace std::chrono_literals;

class FootageChanges : public testing::FootageTest {
  protected:
    fs::path add(const std::string& rel) {
        fs::path p = dir(rel);
        EXPECT_TRUE(add_source(p.string(), std::nullopt));
        EXPECT_TRUE(wait_footage_scans_idle());
        return p;
    }
    size_t items() {
        return with_footage([](FootageStore& s) { return s.items.size(); });
    }
    static size_t count(const std::vector<Event>& evs, std::string_view name) {
        return std::count_if(evs.begin(), evs.end(),
                             [&](const Event& e) { return e.name == name; });
    }
    // Runs watcher passes until `pred` holds (or a generous limit passes).
    template <class P>
    bool passes_until(P pred, std::chrono::seconds limit = 60s) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            footage_watcher_pass();
            wait_footage_scans_idle();
            if (pred()) return true;
            std::this_thread::sleep_for(kWatcherPassPeriod);
        }
        return false;
    }
    void TearDown() override {
        set_dir_watcher_factory_for_tests(nullptr);
        testing::FootageTest::TearDown();
    }
};

TEST_F(FootageChanges, ScheduleMergesRequestsAndHasABound) {
    schedule_folder_check("/clips", 0ns);
    schedule_folder_check("/clips/", 0ns);  // the same folder by its key
    schedule_folder_check("/Clips", 0ns);   // another one
    EXPECT_EQ(take_due_folder_checks().size(), 2u);
    schedule_folder_check("/later", 1h);
    EXPECT_TRUE(take_due_folder_checks().empty()) << "never due before 4 s, nor before its delay";

    for (size_t i = 0; i <= kMaxFolderChecks; ++i)
        schedule_folder_check("/f" + std::to_string(i), 0ns);
    schedule_folder_check("/refused", 0ns);
    auto due = take_due_folder_checks();
    EXPECT_EQ(due.size(), kMaxFolderChecks);  // /later holds the last place, not due yet
    EXPECT_EQ(std::count(due.begin(), due.end(), "/refused"), 0);
}

TEST_F(FootageChanges, ListingAFolderAgainFollowsItsFiles) {
    fs::path src = add("S");
    write_clip(src / "a.mp4", "x", 100);
    events_.clear();
    ASSERT_TRUE(update_changed_paths(src.string(), src.string(), src.string()));
    EXPECT_EQ(events_.names(), std::vector<std::string>{"footage-items"});
    EXPECT_EQ(items(), 1u);

    events_.clear();
    ASSERT_TRUE(update_changed_paths(src.string(), src.string(), src.string()));
    EXPECT_TRUE(events_.all().empty()) << "nothing changed";

    fs::rename(src / "a.mp4", src / "b.mp4");
    write_clip(src / "Sub/Deeper/c.png", "x", 100);  // a new sub-folder is walked whole
    ASSERT_TRUE(update_changed_paths(src.string(), src.string(), src.string()));
    EXPECT_EQ(events_.names(), (std::vector<std::string>{"footage-items", "footage-removed"}));
    EXPECT_EQ(items(), 2u);
    EXPECT_TRUE(with_footage([](FootageStore&) {
                    std::lock_guard lock(stamps_mutex());
                    return dir_stamps_locked().begin()->second.folders.size();
                }) >= 3u)
        << "the new folders got stamps";

    EXPECT_FALSE(update_changed_paths(src.string(), src.string(), (src / "gone").string()));
}

// An empty clip (an aborted copy) is looked at again after 2 s, 4 s and 8 s
// of the schedule's clock, then costs no listing at all until its folder
// changes; a file that changes starts the waits over.
TEST_F(FootageChanges, AnEmptyClipIsLookedAtWithGrowingWaitsThenLeftAlone) {
    static std::chrono::steady_clock::time_point now;
    now = std::chrono::steady_clock::now();
    set_folder_checks_clock_for_tests([] { return now; });
    fs::path src = add("Aborted");
    write_clip(src / "a.mp4", "x", 100);
    testing::write_bytes(src / "aborted.mp4", "");
    fs::last_write_time(src / "aborted.mp4", fs::file_time_type::clock::now() - 1h);
    const auto start = now;
    std::vector<long> looks;  // seconds of the schedule's clock
    auto look = [&] {
        looks.push_back(std::chrono::duration_cast<std::chrono::seconds>(now - start).count());
        EXPECT_TRUE(update_changed_paths(src.string(), src.string(), src.string()));
    };
    // Each folder due is listed, as the watcher lists it; ten minutes pass.
    auto rest = [&](int seconds) {
        for (int i = 0; i < seconds; ++i) {
            now += 1s;
            for (const auto& f : take_due_folder_checks()) {
                EXPECT_EQ(f, src.string());
                look();
            }
        }
    };
    look();  // a finished clip moved in: the change lists the folder
    rest(600);
    EXPECT_EQ(looks, (std::vector<long>{0, 2, 6, 14}));
    EXPECT_EQ(items(), 1u);
    EXPECT_FALSE(next_folder_check_due()) << "nothing waits at rest";

    // Another change of the folder finds the same empty file: still nothing.
    looks.clear();
    look();
    rest(60);
    EXPECT_EQ(looks.size(), 1u);

    // The file gets its bytes: the folder's change lists it as an item.
    testing::write_bytes(src / "aborted.mp4", "now whole");
    fs::last_write_time(src / "aborted.mp4", fs::file_time_type::clock::now() - 1h);
    look();
    EXPECT_EQ(items(), 2u);
    EXPECT_FALSE(next_folder_check_due());

    // A new empty file starts the looks over.
    testing::write_bytes(src / "next.mp4", "");
    looks.clear();
    look();
    rest(60);
    ASSERT_EQ(looks.size(), 1u + kSettleLooks);
    EXPECT_EQ(looks.at(1) - looks.at(0), 2);
    set_folder_checks_clock_for_tests(nullptr);
}

TEST_F(FootageChanges, ExcludedFilesAreLeftOutAndRemoved) {
    fs::path src = add("S");
    write_clip(src / "keep.mp4", "x", 100);
    write_clip(src / "drop.mp4", "x", 100);
    write_clip(src / "Old/o.mp4", "x", 100);
    ASSERT_TRUE(update_changed_paths(src.string(), src.string(), src.string()));
    ASSERT_EQ(items(), 3u);
    with_footage([&](FootageStore& s) {
        s.conf.exclude[footage_key(src.string())] = {(src / "drop.mp4").string(),
                                                     (src / "Old").string()};
    });
    ASSERT_TRUE(update_changed_paths(src.string(), src.string(), src.string()));
    EXPECT_EQ(items(), 2u) << "drop.mp4 leaves; the items below Old stay until a scan";
    write_clip(src / "Old/new.mp4", "x", 100);
    ASSERT_TRUE(update_changed_paths(src.string(), src.string(), (src / "Old").string()));
    EXPECT_EQ(items(), 1u) << "nothing below an exclusion is taken, and o.mp4 goes";
}

TEST_F(FootageChanges, PollingFindsChangesAndDeletedFolders) {
    fs::path src = dir("S");
    write_clip(src / "Sub/a.mp4", "x", 100);
    ASSERT_TRUE(add_source(src.string(), std::nullopt));
    ASSERT_TRUE(wait_footage_scans_idle());
    ASSERT_EQ(items(), 1u);

    std::this_thread::sleep_for(20ms);  // a folder time that surely differs
    write_clip(src / "Sub/b.mp4", "x", 100);
    events_.clear();
    poll_dir_stamps();
    EXPECT_EQ(count(events_.all(), "footage-items"), 1u);
    events_.clear();
    poll_dir_stamps();
    EXPECT_TRUE(events_.all().empty()) << "the stamp moved on";

    fs::remove_all(src / "Sub");
    poll_dir_stamps();
    ASSERT_TRUE(wait_footage_scans_idle());
    EXPECT_EQ(items(), 0u) << "a stamped folder gone: the whole source was scanned";

    remove_source(src.string());
    poll_dir_stamps();
    std::lock_guard lock(stamps_mutex());
    EXPECT_TRUE(dir_stamps_locked().empty());
}

TEST_F(FootageChanges, AClipWrittenIntoAWatchedSourceArrivesOnce) {
    fs::path src = add("Watched");
    footage_watcher_pass();  // takes the watch
    ASSERT_TRUE(source_watch_live(footage_key(src.string())));
    events_.clear();
    for (int i = 0; i < 5; ++i)
        testing::write_bytes(src / "Shoot" / (std::to_string(i) + ".mov"), "x");
    ASSERT_TRUE(passes_until([&] { return !events_.named("footage-items").empty(); }));
    // Let the re-check of the freshly written files pass as well.
    std::this_thread::sleep_for(3500ms);
    passes_until([] { return true; });
    for (int i = 0; i < 8; ++i)
        footage_watcher_pass(), std::this_thread::sleep_for(kWatcherPassPeriod);
    auto updates = events_.named("footage-items");
    ASSERT_EQ(updates.size(), 1u) << "one burst, one update";
    EXPECT_EQ(updates[0].payload["items"].size(), 5u);

    // Names the watcher ignores schedule nothing.
    for (auto name : {"Thumbs.db", "DESKTOP.INI", ".DS_Store"})
        footage_watch_event({platform::DirChange::Type::change,
                             platform::ChangeKind::modify,
                             {(src / name).string()},
                             ""});
    footage_watch_event({platform::DirChange::Type::change,
                         platform::ChangeKind::modify,
                         {(src / "footage_cache/x/y.webp").string()},
                         ""});
    std::this_thread::sleep_for(900ms);
    EXPECT_TRUE(take_due_folder_checks().empty());
    footage_watch_event({platform::DirChange::Type::change,
                         platform::ChangeKind::modify,
                         {(src / ".ds_store").string()},
                         ""});
    std::this_thread::sleep_for(900ms);
    EXPECT_EQ(take_due_folder_checks(), std::vector<std::string>{src.string()});
}

TEST_F(FootageChanges, WithoutAWatcherThePollingPassFindsTheChange) {
    set_dir_watcher_factory_for_tests([](platform::DirWatchCallback) {
        return Result<std::shared_ptr<platform::DirWatcher>>(fail("inotify недоступен"));
    });
    fs::path src = dir("Polled");
    write_clip(src / "Day1/a.mp4", "x", 100);
    ASSERT_TRUE(add_source(src.string(), std::nullopt));
    ASSERT_TRUE(wait_footage_scans_idle());
    std::this_thread::sleep_for(20ms);
    events_.clear();
    write_clip(src / "Day1/b.mp4", "x", 100);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(passes_until([&] { return !events_.named("footage-items").empty(); }));
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("footage: живое слежение недоступно: inotify недоступен"),
              std::string::npos);
    EXPECT_EQ(items(), 2u);
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(next_watcher_pass(now), now + kWatcherPassPeriod) << "polled for good";
}

TEST_F(FootageChanges, TheWatchersPollingPassFindsWhatNoNotificationTold) {
    add("Quiet");
    for (int i = 0; i < 8; ++i) footage_watcher_pass();  // watched, and nothing heard since
    fs::path src = dir("Early");
    write_clip(src / "Day/a.mp4", "x", 100);
    ASSERT_TRUE(add_source(src.string(), std::nullopt));
    ASSERT_TRUE(wait_footage_scans_idle());
    std::this_thread::sleep_for(20ms);
    // Written after the scan but before the watch: no notification tells of it.
    write_clip(src / "Day/b.mp4", "x", 100);
    EXPECT_TRUE(passes_until([&] { return items() == 2; }));

    // A folder moved out raises one notification on its parent; the listing
    // of the parent keeps the items below it, the polling pass drops them.
    fs::rename(src / "Day", dir("Elsewhere"));
    EXPECT_TRUE(passes_until([&] { return items() == 0; }));
}

TEST_F(FootageChanges, AFolderLeftUnwatchedBringsThePollingPassBack) {
    // A live watch whose notifications never arrive.
    set_dir_watcher_factory_for_tests([](platform::DirWatchCallback) {
        return platform::create_dir_watcher([](const platform::DirChange&) {});
    });
    fs::path src = add("Deaf");
    if (!platform::watch_sees_all_changes(fs::canonical(src).string()))
        GTEST_SKIP() << "the test folder lies on a network or FUSE mount";
    write_clip(src / "Day/a.mp4", "x", 100);
    ASSERT_TRUE(update_changed_paths(src.string(), src.string(), src.string()));
    for (int i = 0; i < 8; ++i) footage_watcher_pass();  // the watch and a first full pass
    ASSERT_TRUE(source_watch_live(footage_key(src.string())));
    std::this_thread::sleep_for(20ms);
    write_clip(src / "Day/b.mp4", "x", 100);
    for (int i = 0; i < 8; ++i) footage_watcher_pass();
    EXPECT_EQ(items(), 1u) << "nothing heard: the watcher's polling pass reads no folder";
    poll_dir_stamps();
    EXPECT_EQ(items(), 2u) << "an explicit pass looks at every source";

    footage_watch_event(
        {platform::DirChange::Type::error, {}, {(src / "Day").string()}, "watch limit"});
    std::this_thread::sleep_for(20ms);
    write_clip(src / "Day/c.mp4", "x", 100);
    EXPECT_TRUE(passes_until([&] { return items() == 3; }));
    std::this_thread::sleep_for(20ms);
    write_clip(src / "Day/d.mp4", "x", 100);
    EXPECT_TRUE(passes_until([&] { return items() == 4; })) << "and stays polled";
}

TEST_F(FootageChanges, AnIdleLibraryLetsTheWatcherSleepUntilWoken) {
    fs::path src = add("Idle");
    if (!platform::watch_sees_all_changes(fs::canonical(src).string()))
        GTEST_SKIP() << "the test folder lies on a network or FUSE mount";
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(next_watcher_pass(now), now + kWatcherPassPeriod) << "no watch yet";
    footage_watcher_pass();
    ASSERT_TRUE(source_watch_live(footage_key(src.string())));
    EXPECT_EQ(next_watcher_pass(now), now + kWatcherPassPeriod)
        << "what came before the watch waits for a polling pass";
    for (int i = 0; i < 4; ++i) footage_watcher_pass();
    EXPECT_EQ(next_watcher_pass(now), std::nullopt) << "settled: no pass until woken";

    schedule_folder_check(src.string(), 2s);
    auto due = next_watcher_pass(now);
    ASSERT_TRUE(due) << "a waiting folder check is kept";
    EXPECT_GT(*due, now + 1s);
    EXPECT_LT(*due, now + 3s);

    footage_watch_event(
        {platform::DirChange::Type::change, platform::ChangeKind::modify, {src.string()}, ""});
    EXPECT_EQ(next_watcher_pass(now), now + kWatcherPassPeriod)
        << "a notification brings the period back until the next polling pass";
}

TEST_F(FootageChanges, ChangesDuringAScanAreLookedAtAfterIt) {
    fs::path src = add("S");
    footage_watcher_pass();
    with_footage([&](FootageStore& s) { s.scanning.insert(footage_key(src.string())); });
    write_clip(src / "late.mp4", "x", 100);
    schedule_folder_check(src.string(), 0ns);
    footage_watcher_pass();
    EXPECT_EQ(items(), 0u) << "left for the scan";
    with_footage([&](FootageStore& s) { s.scanning.clear(); });
    EXPECT_TRUE(passes_until([&] { return items() == 1; }));
}

TEST_F(FootageChanges, LostNotificationsScanTheSources) {
    fs::path src = add("S");
    write_clip(src / "a.mp4", "x", 100);
    footage_watch_event({platform::DirChange::Type::overflow, {}, {src.string()}, ""});
    footage_watcher_pass();
    ASSERT_TRUE(wait_footage_scans_idle());
    EXPECT_EQ(items(), 1u);
}

}  // namespace
}  // namespace cv::footage
