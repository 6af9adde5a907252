// Sound sources whose drive is unplugged or whose folder is away: their
// sounds stay in the listing, marked away, with the program running and
// across a start, and come back as usual once the drive does. The mounts
// are real (tmpfs in the suite's own mount namespace).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "core/drive_memory.h"
#include "core/events.h"
#include "sfx/import.h"
#include "sfx/library.h"
#include "sfx/test_support.h"

namespace cv::sfx {
namespace {

namespace fs = std::filesystem;
using testing::make_sound;
using testing::SfxTest;

// Made before the suite's first thread: a process with threads can't leave
// its mount namespace.
const bool kOwnMounts = [] {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

bool tmpfs(const fs::path& at) {
    return ::mount("cvtest", at.c_str(), "tmpfs", 0, "size=1m") == 0;
}

class AwaySources : public SfxTest {
  protected:
    // path -> away, of every row.
    std::map<std::string, bool> rows() {
        std::map<std::string, bool> out;
        for (const auto& r : scan_sfx_library(Section::sfx, false)) out[r.path] = r.away;
        return out;
    }
    std::map<std::string, std::string> states() {
        std::map<std::string, std::string> out;
        for (const auto& s : get_sfx_sources(Section::sfx)) out[s.path] = s.state;
        return out;
    }
};

TEST_F(AwaySources, ASourceFolderMovedAwayKeepsItsSoundsMarkedAway) {
    const fs::path lib = dir("lib");
    write(lib / "Hits/Boom.wav", "b");
    update_config([&](Config& c) {
        c.sfx_paths = {lib.string()};
        c.sfx_cloud_sfx = false;
    });
    const std::string boom = (lib / "Hits/Boom.wav").string();
    ASSERT_EQ(rows(), (std::map<std::string, bool>{{boom, false}}));
    fs::rename(lib, lib.parent_path() / "elsewhere");
    EXPECT_EQ(rows(), (std::map<std::string, bool>{{boom, true}}));
    EXPECT_EQ(states()[lib.string()], "missing");
    fs::rename(lib.parent_path() / "elsewhere", lib);
    EXPECT_EQ(rows(), (std::map<std::string, bool>{{boom, false}}));
    EXPECT_EQ(states()[lib.string()], "present");
    // Emptied for real, on its own drive: empty.
    fs::remove_all(lib / "Hits");
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(states()[lib.string()], "empty");
}

TEST_F(AwaySources, AnUnpluggedDriveKeepsItsSoundsMarkedAway) {
    if (!kOwnMounts) GTEST_SKIP() << "no mount namespace of our own here";
    for (const bool closed : {false, true}) {
        const std::string tag = closed ? "2" : "1";
        SCOPED_TRACE(closed ? "the program closed meanwhile" : "the program running");
        open_drive_memory();
        const fs::path usb = dir("media/usb" + tag);
        const fs::path holder = dir("media/user" + tag);
        const fs::path card = dir("media/user" + tag + "/CARD");
        ASSERT_TRUE(tmpfs(usb));
        ASSERT_TRUE(tmpfs(card));
        write(usb / "Kick.wav", "k");
        write(card / "Snare.wav", "s");
        write(holder / "Own.wav", "o");
        update_config([&](Config& c) {
            c.sfx_paths = {usb.string(), holder.string()};
            c.sfx_cloud_sfx = false;
        });
        const std::string kick = (usb / "Kick.wav").string(), snare = (card / "Snare.wav").string(),
                          own = (holder / "Own.wav").string();
        const std::map<std::string, bool> here = {{kick, false}, {snare, false}, {own, false}};
        ASSERT_EQ(rows(), here);

        ASSERT_EQ(::umount2(usb.c_str(), MNT_DETACH), 0);
        ASSERT_EQ(::umount2(card.c_str(), MNT_DETACH), 0);
        ASSERT_TRUE(fs::is_empty(usb)) << "the mount point is left behind";
        // The next start reads the memory from disk.
        if (closed) open_drive_memory();
        EXPECT_EQ(rows(), (std::map<std::string, bool>{{kick, true}, {snare, true}, {own, false}}));
        EXPECT_EQ(states()[usb.string()], "unplugged");
        EXPECT_EQ(states()[holder.string()], "present");

        // Back: read as usual.
        ASSERT_TRUE(tmpfs(usb));
        write(usb / "Kick.wav", "k");
        ASSERT_TRUE(tmpfs(card));
        write(card / "Snare.wav", "s");
        EXPECT_EQ(rows(), here);
        EXPECT_EQ(states()[usb.string()], "present");
        ::umount2(usb.c_str(), MNT_DETACH);
        ::umount2(card.c_str(), MNT_DETACH);
    }
}

// A sound dropped on a folder of a source whose drive is unplugged is not
// written to the system disk where the drive's mount point was (it would
// lie hidden under the drive once it is back).
TEST_F(AwaySources, NoImportLandsWhereAnUnpluggedDriveWas) {
    if (!kOwnMounts) GTEST_SKIP() << "no mount namespace of our own here";
    open_drive_memory();
    const fs::path usb = dir("media/usb3");
    ASSERT_TRUE(tmpfs(usb));
    write(usb / "Kick.wav", "k");
    update_config([&](Config& c) {
        c.sfx_paths = {usb.string()};
        c.sfx_cloud_sfx = false;
    });
    ASSERT_EQ(rows().size(), 1u);
    const fs::path sound = dir("drop") / "Snare.wav";
    make_sound(sound, "sine=frequency=440:duration=0.5");

    ASSERT_EQ(::umount2(usb.c_str(), MNT_DETACH), 0);
    fs::remove(usb);  // as udisks does
    auto into = import_sfx_files({sound.string()}, Section::sfx, (usb / "Hits").string());
    ASSERT_FALSE(into);
    EXPECT_EQ(into.error(), "Диск этой папки не подключён");
    EXPECT_FALSE(fs::exists(usb));
}

// A source reached through a link to a drive: the drive going and coming
// back tells the page to read the library again, as for any source.
TEST_F(AwaySources, ALinkedSourcesDriveComingAndGoingIsTold) {
    if (!kOwnMounts) GTEST_SKIP() << "no mount namespace of our own here";
    open_drive_memory();
    const fs::path usb = dir("media/usb4");
    const fs::path link = dir("links") / "Sounds";
    fs::create_directory_symlink(usb, link);
    ASSERT_TRUE(tmpfs(usb));
    write(usb / "Kick.wav", "k");
    update_config([&](Config& c) {
        c.sfx_paths = {link.string()};
        c.sfx_cloud_sfx = false;
    });
    ASSERT_EQ(rows().size(), 1u);
    std::mutex mu;
    std::condition_variable cv;
    int told = 0;
    set_event_sink([&](std::string_view name, const Json&, std::string_view) {
        if (name != "sfx-drives") return;
        std::lock_guard lock(mu);
        ++told;
        cv.notify_all();
    });
    watch_sound_drives();
    auto heard = [&](int n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return told >= n; });
    };
    ASSERT_EQ(::umount2(usb.c_str(), MNT_DETACH), 0);
    EXPECT_TRUE(heard(1));
    EXPECT_EQ(states()[link.string()], "unplugged");
    ASSERT_TRUE(tmpfs(usb));
    EXPECT_TRUE(heard(2));
    set_event_sink(nullptr);
    ::umount2(usb.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace cv::sfx
