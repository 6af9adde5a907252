// Sources that can't be read just now: an unreadable folder, an unplugged
// drive's mount point, an unreadable sub-folder. Their items and previews
// stay; a later scan that reads them updates as usual.
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <future>

#include "core/folders.h"
#include "footage/cache_files.h"
#include "footage/changes.h"
#include "footage/library.h"
#include "footage/media.h"
#include "footage/scan.h"
#include "footage/test_support.h"
#include "platform/disks.h"

namespace cv::footage {
namespace {

using testing::write_bytes;
using testing::write_clip;

class FootageOffline : public testing::FootageTest {
  protected:
    void TearDown() override {
        set_device_probe_for_tests(nullptr);
        testing::FootageTest::TearDown();
    }
    // The checks run where they can't pass by privilege: as root, in a
    // child process that has dropped it (root reads any folder). Answers
    // the first failed check, "" when all held.
    std::string unprivileged(const std::function<std::string()>& checks) {
        if (::geteuid() != 0) return checks();
        int fds[2];
        if (::pipe(fds) != 0) return "no pipe";
        wait_footage_scans_idle();
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            std::string why;
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(home_.path(), ec);
                 it != fs::recursive_directory_iterator(); it.increment(ec))
                (void)::lchown(it->path().c_str(), 65534, 65534);
            (void)::chown(home_.path().c_str(), 65534, 65534);
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                why = "could not drop root";
            else
                why = checks();
            (void)::write(fds[1], why.data(), why.size());
            ::_exit(0);
        }
        ::close(fds[1]);
        std::string out;
        char buf[512];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status)) return "the child died: " + out;
        return out;
    }

    // In the child: the library afresh with `src` as its one source,
    // scanned and holding `items` items; the first failed check, "" when
    // all held.
    std::string start_with(const fs::path& src, size_t items) {
        rebuild();
        if (!add_source(src.string(), std::nullopt)) return "add failed";
        if (!wait_footage_scans_idle()) return "scan hung";
        if (list_items().size() != items) return std::to_string(items) + " items at first";
        events_.clear();
        return "";
    }

    void add(const fs::path& p) {
        ASSERT_TRUE(add_source(p.string(), std::nullopt));
        ASSERT_TRUE(wait_footage_scans_idle());
    }
    // A poster for every item, as the preview worker leaves them.
    void make_posters() {
        for (const auto& item : list_items()) write_bytes(poster_path(cache_dir(), item.id), "w");
    }
    size_t posters_on_disk() { return poster_keys(cache_dir()).size(); }
    static bool offline(const FootageState& st, size_t i) { return st.sources.at(i).offline; }
};

// Plain checks for the child process, whose gtest failures nobody sees.
#define CHECK_OR_SAY(cond, what) \
    if (!(cond)) return std::string(what)

TEST_F(FootageOffline, AnUnreadableSourceKeepsItsItemsAndPreviewsUntilItIsReadAgain) {
    const fs::path src = dir("Drive");
    write_clip(src / "a.mp4", "aa", 100);
    write_clip(src / "b.mp4", "bb", 100);
    const std::string why = unprivileged([&]() -> std::string {
        if (auto bad = start_with(src, 2); !bad.empty()) return bad;
        make_posters();

        fs::permissions(src, fs::perms::none);
        rescan_all();
        CHECK_OR_SAY(wait_footage_scans_idle(), "scan hung");
        CHECK_OR_SAY(list_items().size() == 2, "an unreadable folder is not an empty one");
        CHECK_OR_SAY(current_state().sources.at(0).offline, "shown as offline");
        CHECK_OR_SAY(events_.named("footage-removed").empty(), "nothing removed");
        CHECK_OR_SAY(posters_on_disk() == 2, "previews kept");

        fs::permissions(src, fs::perms::owner_all);
        fs::remove(src / "a.mp4");
        rescan_all();
        CHECK_OR_SAY(wait_footage_scans_idle(), "scan hung");
        CHECK_OR_SAY(!current_state().sources.at(0).offline, "readable again");
        CHECK_OR_SAY(list_items().size() == 1, "a readable scan updates as usual");
        CHECK_OR_SAY(events_.named("footage-removed").size() == 1, "the deleted file leaves");
        return "";
    });
    EXPECT_EQ(why, "");
}

TEST_F(FootageOffline, AnUnreadableSubFolderKeepsItsItems) {
    const fs::path src = dir("Lib");
    write_clip(src / "top.mp4", "t", 100);
    write_clip(src / "Locked/in.mp4", "i", 100);
    const std::string why = unprivileged([&]() -> std::string {
        if (auto bad = start_with(src, 2); !bad.empty()) return bad;
        fs::permissions(src / "Locked", fs::perms::none);
        write_clip(src / "new.mp4", "n", 100);
        rescan_all();
        CHECK_OR_SAY(wait_footage_scans_idle(), "scan hung");
        fs::permissions(src / "Locked", fs::perms::owner_all);
        CHECK_OR_SAY(list_items().size() == 3, "the locked folder's item stays, the new one comes");
        CHECK_OR_SAY(events_.named("footage-removed").empty(), "nothing removed");
        CHECK_OR_SAY(!current_state().sources.at(0).offline, "the source itself is readable");
        return "";
    });
    EXPECT_EQ(why, "");
}

// A folder that can be listed but not looked into (read without search
// permission): the names are there, their sizes and times are not, so it
// counts as unreadable, on a whole scan and on a folder change alike. Its
// items stay; a source folder of that kind is offline.
TEST_F(FootageOffline, AFolderListedButNotSearchableKeepsItsItems) {
    const fs::path inner = dir("Inner"), whole = dir("Whole");
    write_clip(inner / "top.mp4", "t", 100);
    write_clip(inner / "Shut/in.mp4", "i", 100);
    write_clip(inner / "Shut/also.mov", "a", 100);
    write_clip(whole / "w.mp4", "w", 100);
    const std::string why = unprivileged([&]() -> std::string {
        rebuild();
        CHECK_OR_SAY(add_source(inner.string(), std::nullopt), "add failed");
        CHECK_OR_SAY(add_source(whole.string(), std::nullopt), "add failed");
        CHECK_OR_SAY(wait_footage_scans_idle(), "scan hung");
        CHECK_OR_SAY(list_items().size() == 4, "4 items at first");
        events_.clear();
        auto source = [](const FootageState& st, const fs::path& p) -> const FootSource* {
            for (const auto& s : st.sources)
                if (s.path == p.string()) return &s;
            return nullptr;
        };

        const auto look_only = fs::perms::owner_read | fs::perms::group_read;
        fs::permissions(inner / "Shut", look_only);
        fs::permissions(whole, look_only);
        write_clip(inner / "new.mp4", "n", 100);
        rescan_all();
        const bool idle = wait_footage_scans_idle();
        const size_t scanned = list_items().size();
        const FootageState st = current_state();
        const bool inner_changed =
            update_changed_paths(inner.string(), inner.string(), (inner / "Shut").string());
        const bool whole_changed =
            update_changed_paths(whole.string(), whole.string(), whole.string());
        const size_t changed = list_items().size();
        fs::permissions(inner / "Shut", fs::perms::owner_all);
        fs::permissions(whole, fs::perms::owner_all);

        CHECK_OR_SAY(idle, "scan hung");
        CHECK_OR_SAY(scanned == 5, "the shut folders' items stay, the new one comes");
        CHECK_OR_SAY(source(st, inner) && !source(st, inner)->offline,
                     "a source with one shut sub-folder is read");
        CHECK_OR_SAY(source(st, whole) && source(st, whole)->offline,
                     "a shut source folder is offline");
        CHECK_OR_SAY(!inner_changed && !whole_changed, "a folder change did not read them");
        CHECK_OR_SAY(changed == 5, "a folder change keeps their items");
        CHECK_OR_SAY(events_.named("footage-removed").empty(), "nothing removed");
        return "";
    });
    EXPECT_EQ(why, "");
}

// Mounts need a mount namespace of our own (root, or unshare allowed),
// made for the whole suite before its first thread (a process with threads
// can't leave its namespace); elsewhere the device number comes from the
// seam and the folder is emptied by hand, which is what an unmount leaves.
const bool kOwnMounts = [] {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

struct Mounts {
    bool real = false;
    static Mounts open() { return Mounts{kOwnMounts}; }
    bool mount_tmpfs(const fs::path& at) const {
        return ::mount("cvtest", at.c_str(), "tmpfs", 0, "size=4m") == 0;
    }
    bool unmount(const fs::path& at) const { return ::umount2(at.c_str(), MNT_DETACH) == 0; }
    // A drive with its files on it from the moment it appears at `at`:
    // filled at `stage`, then moved there, as a drive is plugged in whole.
    bool plug_filled(const fs::path& at, const fs::path& stage,
                     const std::function<void(const fs::path&)>& fill) const {
        if (!mount_tmpfs(stage)) return false;
        fill(stage);
        return ::mount(stage.c_str(), at.c_str(), nullptr, MS_MOVE, nullptr) == 0;
    }
};

TEST_F(FootageOffline, ASourceWhoseDriveIsUnpluggedKeepsItsItems) {
    const fs::path point = dir("media/usb");
    const Mounts mounts = Mounts::open();
    std::atomic<uint64_t> dev{1};
    auto put_clips = [&] {
        write_clip(point / "a.mp4", "aa", 100);
        write_clip(point / "Day/b.mp4", "bb", 100);
    };
    auto unplug = [&] {
        if (mounts.real) return mounts.unmount(point);
        fs::remove_all(point);
        fs::create_directories(point);
        dev = 2;
        return true;
    };
    auto plug = [&] {
        if (mounts.real && !mounts.mount_tmpfs(point)) return false;
        dev = 1;
        put_clips();
        return true;
    };
    if (mounts.real) {
        ASSERT_TRUE(mounts.mount_tmpfs(point));
    } else {
        set_device_probe_for_tests([&](const std::string&) { return std::optional(dev.load()); });
    }
    SCOPED_TRACE(mounts.real ? "a real tmpfs" : "the device seam");
    put_clips();
    add(point);
    ASSERT_EQ(list_items().size(), 2u);
    make_posters();
    events_.clear();

    ASSERT_TRUE(unplug());
    ASSERT_TRUE(fs::is_empty(point)) << "the mount point is left behind";
    rescan_all();
    ASSERT_TRUE(wait_footage_scans_idle());
    EXPECT_EQ(list_items().size(), 2u);
    EXPECT_TRUE(offline(current_state(), 0));
    EXPECT_TRUE(events_.named("footage-removed").empty());
    EXPECT_EQ(posters_on_disk(), 2u);
    // The footage screen hears of it.
    auto states = events_.named("footage-state");
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().payload["sources"][0]["offline"], true);

    // A start while the drive is away: an empty folder where items were.
    ASSERT_TRUE(footage_index_write_once());
    rebuild();
    rescan_all();
    ASSERT_TRUE(wait_footage_scans_idle());
    EXPECT_EQ(list_items().size(), 2u);
    EXPECT_TRUE(offline(current_state(), 0));
    footage_startup_worker({});
    ASSERT_TRUE(wait_footage_scans_idle());
    EXPECT_EQ(posters_on_disk(), 2u);

    // Plugged in again: read as usual, a file deleted meanwhile leaves. The
    // presence service may read the drive back on its own before the rescan,
    // so the events are cleared before the drive returns.
    events_.clear();
    ASSERT_TRUE(plug());
    fs::remove(point / "Day/b.mp4");
    rescan_all();
    ASSERT_TRUE(wait_footage_scans_idle());
    EXPECT_FALSE(offline(current_state(), 0));
    EXPECT_EQ(list_items().size(), 1u);
    EXPECT_TRUE(events_.wait_for([](const auto& all) {
        return std::any_of(all.begin(), all.end(),
                           [](const auto& e) { return e.name == "footage-removed"; });
    }));
    EXPECT_EQ(events_.named("footage-removed").size(), 1u);
    if (mounts.real) mounts.unmount(point);
}

// A source that holds drives, like /media/<user>: a drive mounted below it
// and unplugged (its folder removed, or left empty) keeps its items and
// previews, and the source says so; a plain folder deleted below it still
// takes its items along.
TEST_F(FootageOffline, ADriveMountedInsideASourceKeepsItsItemsWhenUnplugged) {
    const fs::path source = dir("media/user");
    const fs::path card = source / "card";
    const Mounts mounts = Mounts::open();
    std::atomic<bool> plugged{false};
    set_mount_probe_for_tests([&]() -> std::vector<std::string> {
        if (mounts.real) return platform::mount_points();
        return plugged ? std::vector<std::string>{card.string()} : std::vector<std::string>{};
    });
    SCOPED_TRACE(mounts.real ? "a real tmpfs" : "the mount seam");
    auto plug = [&] {
        fs::create_directories(card);
        if (mounts.real && !mounts.mount_tmpfs(card)) return false;
        plugged = true;
        write_clip(card / "a.mp4", "aa", 100);
        write_clip(card / "Day/b.mp4", "bb", 100);
        return true;
    };
    auto unplug = [&](bool remove_folder) {
        if (mounts.real && !mounts.unmount(card)) return false;
        if (!mounts.real) fs::remove_all(card);
        plugged = false;
        if (remove_folder)
            fs::remove_all(card);
        else
            fs::create_directories(card);
        return true;
    };
    write_clip(source / "Own/c.mp4", "cc", 100);
    write_clip(source / "Old/d.mp4", "dd", 100);
    ASSERT_TRUE(plug());
    add(source);
    ASSERT_EQ(list_items().size(), 4u);
    make_posters();

    for (const bool remove_folder : {true, false}) {
        SCOPED_TRACE(remove_folder ? "its folder removed" : "its folder left empty");
        events_.clear();
        ASSERT_TRUE(unplug(remove_folder));
        // What the watcher hears first: the folders changed.
        update_changed_paths(source.string(), source.string(), source.string());
        if (!remove_folder) update_changed_paths(source.string(), source.string(), card.string());
        ASSERT_TRUE(wait_footage_scans_idle());
        rescan_all();
        ASSERT_TRUE(wait_footage_scans_idle());
        EXPECT_EQ(list_items().size(), 4u);
        EXPECT_TRUE(events_.named("footage-removed").empty());
        EXPECT_EQ(posters_on_disk(), 4u);
        const FootageState st = current_state();
        EXPECT_FALSE(offline(st, 0));
        EXPECT_EQ(st.sources.at(0).offline_dirs, std::vector<PathBytes>{card.string()});
        auto states = events_.named("footage-state");
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.back().payload["sources"][0]["offline_dirs"],
                  Json::array({card.string()}));

        // Plugged in again: read as usual.
        ASSERT_TRUE(plug());
        rescan_all();
        ASSERT_TRUE(wait_footage_scans_idle());
        EXPECT_EQ(list_items().size(), 4u);
        EXPECT_TRUE(current_state().sources.at(0).offline_dirs.empty());
    }

    // A plain folder deleted below the source takes its items along.
    fs::remove_all(source / "Old");
    events_.clear();
    rescan_all();
    ASSERT_TRUE(wait_footage_scans_idle());
    EXPECT_EQ(list_items().size(), 3u);
    EXPECT_EQ(events_.named("footage-removed").size(), 1u);
    if (mounts.real) mounts.unmount(card);
    set_mount_probe_for_tests(nullptr);
}

// A start while a source's drive is away: the source shows offline from the
// first state on, before its scan (which may wait behind others) has run.
TEST_F(FootageOffline, ASourceAwayAtStartIsOfflineBeforeItsScan) {
    const fs::path point = dir("media/usb");
    write_clip(point / "a.mp4", "aa", 100);
    add(point);
    ASSERT_EQ(list_items().size(), 1u);
    ASSERT_TRUE(footage_index_write_once());
    for (const bool removed : {true, false}) {
        SCOPED_TRACE(removed ? "its folder removed" : "its folder left empty");
        fs::remove_all(point);
        if (!removed) fs::create_directories(point);
        rebuild();
        std::promise<void> go;
        std::shared_future<void> let(go.get_future());
        set_scan_gate_for_tests([let](const std::string&) { let.wait(); });
        events_.clear();
        footage_startup_worker({point.string()});
        EXPECT_TRUE(offline(current_state(), 0));
        auto states = events_.named("footage-state");
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.back().payload["sources"][0]["offline"], true);
        go.set_value();
        ASSERT_TRUE(wait_footage_scans_idle());
        set_scan_gate_for_tests(nullptr);
        EXPECT_TRUE(offline(current_state(), 0));
        EXPECT_EQ(list_items().size(), 1u);
    }
}

// A preview that failed because its file was away is tried again once a
// scan finds the file; a failure on a file that is there sticks.
TEST_F(FootageOffline, PreviewsFailedForAnAbsentFileAreTriedAgainWhenItIsBack) {
    const fs::path src = dir("clips");
    write_clip(src / "a.mp4", "aa", 100);
    write_clip(src / "b.mp4", "bb", 100);
    add(src);
    auto items = list_items();
    ASSERT_EQ(items.size(), 2u);
    const std::string away = items[0].id, broken = items[1].id;
    with_footage([&](FootageStore& s) {
        s.items.at(away).err = std::string(kFileAbsentErr);
        s.items.at(broken).err = "Invalid data found when processing input";
        s.failed_jobs.insert({away, PreviewKind::scrub});
        s.front_tried.insert(away);
    });
    // Across a start too: the index keeps what the job left.
    ASSERT_TRUE(footage_index_write_once());
    rebuild();
    events_.clear();
    rescan_all();
    ASSERT_TRUE(wait_footage_scans_idle());
    with_footage([&](FootageStore& s) {
        EXPECT_EQ(s.items.at(away).err, "");
        EXPECT_FALSE(s.failed_jobs.contains({away, PreviewKind::scrub}));
        EXPECT_FALSE(s.front_tried.contains(away));
        EXPECT_EQ(s.items.at(broken).err, "Invalid data found when processing input");
    });
    // The page hears of it and asks again.
    bool told = false;
    for (const auto& e : events_.named("footage-items"))
        for (const auto& it : e.payload["items"]) told = told || it["id"] == away;
    EXPECT_TRUE(told);
}

// A card inside a source, unplugged while the program is closed: the next
// start knows it was a drive (the presence service kept it on disk), so its
// empty folder takes nothing away.
TEST_F(FootageOffline, ACardUnpluggedWhileTheProgramIsClosedKeepsItsItemsAndPreviews) {
    if (!kOwnMounts) GTEST_SKIP() << "no mount namespace of our own here";
    const fs::path source = dir("media/user");
    const fs::path card = dir("media/user/card");
    const Mounts mounts = Mounts::open();
    ASSERT_TRUE(mounts.mount_tmpfs(card));
    for (const char* name : {"a.mp4", "b.mp4", "Day/c.mp4"}) write_clip(card / name, name, 100);
    write_clip(source / "Own/d.mp4", "dd", 100);
    add(source);
    ASSERT_EQ(list_items().size(), 4u);
    make_posters();
    ASSERT_TRUE(footage_index_write_once());

    // Stopped; the card is taken out; started again.
    ASSERT_TRUE(mounts.unmount(card));
    ASSERT_TRUE(fs::is_empty(card));
    rebuild();
    events_.clear();
    footage_startup_worker({source.string()});
    ASSERT_TRUE(wait_footage_scans_idle());
    EXPECT_EQ(list_items().size(), 4u);
    EXPECT_TRUE(events_.named("footage-removed").empty());
    EXPECT_EQ(posters_on_disk(), 4u);
    EXPECT_EQ(current_state().sources.at(0).offline_dirs, std::vector<PathBytes>{card.string()});
}

// A drive plugged back in, as a source's own drive and as a card inside a
// source, is read again by itself: the presence service hears the mount and
// the sources are scanned, their previews that failed for the absence tried
// anew. With the program running all along, and with it stopped while the
// drives were away.
TEST_F(FootageOffline, ADrivePluggedBackInIsReadAgainWithNoClick) {
    if (!kOwnMounts) GTEST_SKIP() << "no mount namespace of our own here";
    const Mounts mounts = Mounts::open();
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "stopped while they were away" : "running all along");
        const std::string tag = restarted ? "2" : "1";
        const fs::path usb = dir("media/usb" + tag);
        const fs::path holder = dir("media/user" + tag);
        const fs::path card = dir("media/user" + tag + "/card");
        const fs::path stage_usb = dir("stage/usb" + tag), stage_card = dir("stage/card" + tag);
        auto plug = [&] {
            return mounts.plug_filled(usb, stage_usb, [](const fs::path& at) {
                write_clip(at / "a.mp4", "aa", 100);
                write_clip(at / "Day/b.mp4", "bb", 100);
            }) && mounts.plug_filled(card, stage_card, [](const fs::path& at) {
                write_clip(at / "c.mp4", "cc", 100);
            });
        };
        ASSERT_TRUE(plug());
        rebuild();
        footage_startup_worker({});
        add(usb);
        add(holder);
        ASSERT_EQ(list_items().size(), 3u);
        const auto ids = list_items();

        auto state_is = [&](bool away) {
            return [&, away](const std::vector<testing::Event>& evs) {
                for (auto it = evs.rbegin(); it != evs.rend(); ++it) {
                    if (it->name != "footage-state") continue;
                    const Json& src = it->payload["sources"];
                    if (src.size() != 2) return false;
                    const bool usb_away = src[0]["offline"] == true;
                    const bool card_away = src[1].contains("offline_dirs") &&
                                           src[1]["offline_dirs"] == Json::array({card.string()});
                    return usb_away == away && card_away == away;
                }
                return false;
            };
        };
        events_.clear();
        ASSERT_TRUE(mounts.unmount(usb));
        ASSERT_TRUE(mounts.unmount(card));
        if (!restarted) {
            // Heard by itself: both show as away, nothing leaves.
            ASSERT_TRUE(events_.wait_for(state_is(true)));
            ASSERT_TRUE(wait_footage_scans_idle());
        } else {
            ASSERT_TRUE(wait_footage_scans_idle());
            ASSERT_TRUE(footage_index_write_once());
            rebuild();
            events_.clear();
            footage_startup_worker({usb.string(), holder.string()});
            ASSERT_TRUE(wait_footage_scans_idle());
            EXPECT_TRUE(state_is(true)(events_.all()))
                << (events_.named("footage-state").empty()
                        ? "no state"
                        : events_.named("footage-state").back().payload["sources"].dump());
        }
        EXPECT_EQ(list_items().size(), 3u);
        EXPECT_TRUE(events_.named("footage-removed").empty());
        // Their previews failed meanwhile: the drive is away.
        with_footage([&](FootageStore& s) {
            for (const auto& item : ids) s.items.at(item.id).err = std::string(kDriveAwayErr);
        });

        events_.clear();
        ASSERT_TRUE(plug());
        ASSERT_TRUE(events_.wait_for(state_is(false)));
        ASSERT_TRUE(wait_footage_scans_idle());
        EXPECT_EQ(list_items().size(), 3u);
        with_footage([&](FootageStore& s) {
            for (const auto& item : ids) EXPECT_EQ(s.items.at(item.id).err, "") << item.path;
        });
        mounts.unmount(usb);
        mounts.unmount(card);
        remove_source(usb.string());
        remove_source(holder.string());
    }
}

}  // namespace
}  // namespace cv::footage
