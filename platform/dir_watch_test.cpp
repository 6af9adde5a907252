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
        return cv.wait_for(lock, std::chrono::seconds(20), [&] {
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
    for (int i = 0; i < 200 && watching_tree(**w, tree); ++i)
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

}  // namespace
}  // namespace cv::platform
