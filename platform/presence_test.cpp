// The drive presence service: the mount table read from mountinfo, the
// memory of each library folder's drives, the answers present / unplugged /
// empty, and the watch that hears a drive come back. The mounts are real
// (tmpfs in a mount namespace of a child process of our own).
#include "platform/presence.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "core/test_fixtures.h"

namespace cv::platform {
namespace {

namespace fs = std::filesystem;

TEST(Presence, MountinfoGivesEveryPointByItsBytesAndItsDevice) {
    const std::string text =
        "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
        "30 22 8:17 / /media/me/My\\040Card rw - vfat /dev/sdb1 rw\n"
        "31 22 0:50 / /media/me/caf\xe9 rw - tmpfs tmpfs rw\n"
        "32 22 0:51 / /mnt/back\\134slash rw - tmpfs tmpfs rw\n"
        "broken line\n";
    const auto table = parse_mountinfo(text);
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[0].point, "/proc");
    EXPECT_EQ(table[1].point, "/media/me/My Card");
    EXPECT_EQ(table[1].device, ::makedev(8, 17));
    EXPECT_EQ(table[2].point, "/media/me/caf\xe9");
    EXPECT_EQ(table[3].point, "/mnt/back\\slash");
}

TEST(Presence, TheMemoryIsKeptThroughItsStoreAndReadBackAtTheNextStart) {
    std::string disk;
    use_presence_store({[&]() -> std::optional<std::string> { return disk; },
                        [&](const std::string& bytes) { disk = bytes; }});
    remember_points("/media/me", {"/media/me/CARD", "/media/me/caf\xe9"});
    remember_points("/home/me/Sounds", {"/home"});
    forget_points("/home/me/Sounds");
    // The next start: a fresh memory read from the same store.
    use_presence_store({[&]() -> std::optional<std::string> { return disk; },
                        [&](const std::string& bytes) { disk = bytes; }});
    EXPECT_EQ(remembered_points("/media/me"),
              (std::set<std::string>{"/media/me/CARD", "/media/me/caf\xe9"}));
    EXPECT_TRUE(remembered_points("/home/me/Sounds").empty());
    // A record cut off by a crash is left out, the rest stays.
    load_presence_memory(disk + std::string("/x\0/x/y", 6));
    EXPECT_EQ(remembered_points("/media/me").size(), 2u);
    use_presence_store({});
}

// A library folder reached through a link to a drive (~/Sounds ->
// /media/me/SFX) lies on that drive: unplugged, its mount point left empty
// or taken away, it is unplugged, not empty nor missing.
TEST(Presence, AFolderReachedThroughALinkLiesOnTheLinksDrive) {
    cv::testing::TempDir home;
    const fs::path drive = home / "SFX";
    const fs::path link = home / "Sounds";
    fs::create_directories(drive / "Hits");
    fs::create_symlink(drive, link);
    const std::string point = fs::canonical(drive).string();
    bool plugged = true;
    set_mount_table_for_tests([&] {
        std::vector<MountEntry> t{{"/", 1}};
        if (plugged) t.push_back({point, 2});
        return t;
    });
    remember_read(link.string());
    EXPECT_EQ(remembered_points(link.string()), std::set<std::string>{point});
    EXPECT_EQ(folder_presence(link.string()), Presence::present);

    plugged = false;
    fs::remove_all(drive / "Hits");
    EXPECT_EQ(folder_presence(link.string()), Presence::unplugged);
    fs::remove(drive);  // as udisks does
    EXPECT_EQ(folder_presence(link.string()), Presence::unplugged);
    set_mount_table_for_tests(nullptr);
    forget_points(link.string());
}

// Runs `checks` in a child with a mount namespace of its own (the test's
// mounts vanish with it); answers the first failed check, "" when all held,
// or nullopt when no namespace could be made here.
std::optional<std::string> in_own_mounts(const std::function<std::string()>& checks) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string why;
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            why = "\x01";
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
    if (out == "\x01") return std::nullopt;
    return out;
}

#define CHECK_OR_SAY(cond, what) \
    if (!(cond)) return std::string(what)

TEST(Presence, AnUnpluggedDriveIsNotAnEmptyFolderAndItsReturnIsHeard) {
    cv::testing::TempDir home;
    const fs::path media = home.path() / "media";
    const fs::path card = media / "CARD";
    const fs::path plain = media / "Plain";
    fs::create_directories(card);
    fs::create_directories(plain);
    auto result = in_own_mounts([&]() -> std::string {
        std::string disk;
        use_presence_store({[&]() -> std::optional<std::string> { return disk; },
                            [&](const std::string& bytes) { disk = bytes; }});
        std::mutex mu;
        std::condition_variable cv;
        std::vector<MountChange> heard;
        auto listening = listen_for_mounts([&](const MountChange& c) {
            std::lock_guard lock(mu);
            heard.push_back(c);
            cv.notify_all();
        });
        auto wait_heard = [&](const std::string& point, bool added) {
            std::unique_lock lock(mu);
            return cv.wait_for(lock, std::chrono::seconds(60), [&] {
                for (const auto& c : heard)
                    if ((added ? c.added : c.removed).contains(point)) return true;
                return false;
            });
        };
        auto tmpfs = [](const fs::path& at) {
            return ::mount("cvtest", at.c_str(), "tmpfs", 0, "size=1m") == 0;
        };

        CHECK_OR_SAY(tmpfs(card), "could not mount");
        std::ofstream(card / "a.wav") << "a";
        CHECK_OR_SAY(wait_heard(card.string(), true), "the mount was not heard");
        CHECK_OR_SAY(drive_points(media.string()).contains(card.string()),
                     "the card is a drive point of the folder above it");
        CHECK_OR_SAY(drive_points(card.string()).contains(card.string()),
                     "the card holds its own folder");
        CHECK_OR_SAY(folder_device(card.string()) != folder_device(media.string()),
                     "another device");
        remember_read(media.string());
        remember_read(card.string());
        CHECK_OR_SAY(folder_presence(card.string()) == Presence::present, "present");

        CHECK_OR_SAY(::umount2(card.c_str(), MNT_DETACH) == 0, "could not unmount");
        CHECK_OR_SAY(wait_heard(card.string(), false), "the unmount was not heard");
        CHECK_OR_SAY(fs::is_empty(card), "the mount point is left behind, empty");
        CHECK_OR_SAY(folder_presence(card.string()) == Presence::unplugged,
                     "an unplugged card is not an empty folder");
        CHECK_OR_SAY(unplugged_points(media.string()) == std::set<std::string>{card.string()},
                     "the folder above it knows its card is away");
        CHECK_OR_SAY(on_away_drive((card / "a.wav").string()), "its files are away, not gone");
        CHECK_OR_SAY(!on_away_drive((plain / "b.wav").string()), "a plain folder's are gone");
        CHECK_OR_SAY(folder_presence(plain.string()) == Presence::empty,
                     "a folder that never was a drive is really empty");
        CHECK_OR_SAY(folder_presence((home.path() / "none").string()) == Presence::missing,
                     "nothing there");
        // Read again while it is away: still known.
        remember_read(media.string());
        CHECK_OR_SAY(remembered_points(media.string()).contains(card.string()),
                     "a read while it is away keeps it");

        // The next start, with the card still away.
        use_presence_store({[&]() -> std::optional<std::string> { return disk; },
                            [&](const std::string& bytes) { disk = bytes; }});
        CHECK_OR_SAY(folder_presence(card.string()) == Presence::unplugged,
                     "the memory outlives the program");

        CHECK_OR_SAY(tmpfs(card), "could not mount again");
        CHECK_OR_SAY(wait_heard(card.string(), true), "the return was not heard");
        CHECK_OR_SAY(folder_presence(card.string()) == Presence::empty,
                     "plugged in again, an empty drive is empty");
        CHECK_OR_SAY(unplugged_points(media.string()).empty(), "nothing away");
        ::umount2(card.c_str(), MNT_DETACH);
        listening.reset();
        use_presence_store({});
        return "";
    });
    if (!result) GTEST_SKIP() << "no mount namespace of our own here";
    EXPECT_EQ(*result, "");
}

}  // namespace
}  // namespace cv::platform
