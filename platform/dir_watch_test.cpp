// The directory watcher on real inotify notifications.
#include "platform/dir_watch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "core/test_fixtures.h"

namespace cv::platform {
namespace {

namespace fs = std::filesystem;

struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<DirChange> changes;
    bool wait_for_path(const std::string& path) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(120), [&] {
            for (const auto& c : changes)
                for (const auto& p : c.paths)
                    if (p == path) return true;
            return false;
        });
    }
};

TEST(DirWatch, FollowsATreeAndTheFoldersMadeInIt) {
    cv::testing::TempDir t;
    fs::create_directories(t / "tree/old");
    Seen seen;
    auto w = create_dir_watcher([&](const DirChange& c) {
        std::lock_guard lock(seen.mu);
        seen.changes.push_back(c);
        seen.cv.notify_all();
    });
    ASSERT_TRUE(w) << w.error();
    const std::string tree = (t / "tree").string();
    ASSERT_TRUE(watch_tree(**w, tree));
    EXPECT_TRUE(watching_tree(**w, tree));

    std::ofstream(t / "tree/old/a.mp4") << "x";
    EXPECT_TRUE(seen.wait_for_path((t / "tree/old/a.mp4").string()));

    fs::create_directories(t / "tree/new");
    ASSERT_TRUE(seen.wait_for_path((t / "tree/new").string()));
    std::ofstream(t / "tree/new/b.mp4") << "x";  // the new folder is watched as well
    EXPECT_TRUE(seen.wait_for_path((t / "tree/new/b.mp4").string()));

    fs::rename(t / "tree", t / "moved");
    for (int i = 0; i < 1200 && watching_tree(**w, tree); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(watching_tree(**w, tree));
    // Still listed, but its folder went: the owner learns to watch it again.
    fs::rename(t / "moved", t / "tree");
    EXPECT_TRUE(unwatch_tree(**w, tree));
    EXPECT_FALSE(watching_tree(**w, tree));
}

TEST(DirWatch, RefusesWhatIsNotThere) {
    auto w = create_dir_watcher([](const DirChange&) {});
    ASSERT_TRUE(w);
    auto r = watch_tree(**w, "/no/such/folder");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("os error 2"), std::string::npos) << r.error();
    EXPECT_FALSE(unwatch_tree(**w, "/no/such/folder"));
}

TEST(DirWatch, KnowsWhereNotificationsMissChanges) {
    // Lines as /proc/self/mountinfo writes them (a space in a mount point as \040).
    const std::string mounts =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 0:40 / /mnt/nas rw shared:20 - nfs4 nas:/video rw\n"
        "41 22 0:41 / /home/ed/remote\\040box rw shared:21 - fuse.sshfs ed@box: rw\n"
        "42 22 8:17 / /media/ed/USB rw shared:22 - fuseblk /dev/sdb1 rw\n"
        "43 40 8:33 / /mnt/nas/local rw shared:23 - xfs /dev/sdc1 rw\n";
    const struct {
        const char* path;
        bool complete;
    } cases[] = {
        {"/home/ed/Clips", true},
        {"/mnt/nas", false},
        {"/mnt/nas/Shoot", false},
        {"/mnt/nas/local/Shoot", true},  // a local disk mounted inside the share
        {"/mnt", false},                 // holds the share
        {"/home/ed", false},             // holds the sshfs mount
        {"/home/ed/remote box/x", false},
        {"/home/ed/remote boxes", true},  // only a name that starts alike
        {"/media/ed/USB/DCIM", true},     // a local disk through FUSE
    };
    for (const auto& c : cases)
        EXPECT_EQ(watch_sees_all_changes(mounts, c.path), c.complete) << c.path;
    EXPECT_FALSE(watch_sees_all_changes("", "/home")) << "no mount table, no trust";
}

}  // namespace
}  // namespace cv::platform
