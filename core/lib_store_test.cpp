#include "core/lib_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "core/test_fixtures.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

// Two mirror folders as the cloud library leaves them: files plus the
// readable copies in "named".
class LibStoreTest : public ::testing::Test {
  protected:
    testing::TempDir tmp;
    testing::ScopedEnv env{{"APPDATA", (tmp / "appdata").string()}};
    fs::path music = tmp / "roaming/cloud_lib/files";
    fs::path sfx = tmp / "local/cloud/sfx/files";
    std::vector<LibPart> parts{{music, "Music"}, {sfx, "Sound FX"}};

    void SetUp() override {
        testing::write_text(music / "m1.mp3", "music-one");            // 9
        testing::write_text(music / "named/Song.mp3", "music-named");  // 11
        testing::write_text(sfx / "s1.wav", "sfx");                    // 3
    }
    static constexpr uint64_t kBytes = 9 + 11 + 3;
};

TEST_F(LibStoreTest, FreshInstallationReportsTheDefaultPlace) {
    auto info = get_lib_store(parts);
    EXPECT_EQ(info.path, "");
    EXPECT_FALSE(info.missing);
    EXPECT_EQ(info.bytes, kBytes);
    EXPECT_EQ(json::encode(info), R"({"path":"","missing":false,"bytes":23})");

    fs::remove_all(tmp / "roaming");
    fs::remove_all(tmp / "local");
    EXPECT_EQ(get_lib_store(parts).bytes, 0u);
}

TEST_F(LibStoreTest, RelocatesBehindLinksAndBack) {
    const fs::path store = tmp / "drive/Libs/Corvanta Library";
    ::testing::internal::CaptureStdout();
    auto moved = set_lib_store(parts, (tmp / "drive/Libs").string());
    std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, store.string());
    EXPECT_NE(log.find("Библиотека Corvanta: хранится " + store.string()), std::string::npos);

    EXPECT_EQ(testing::read_text(store / "Music/m1.mp3"), "music-one");
    EXPECT_EQ(testing::read_text(store / "Music/named/Song.mp3"), "music-named");
    EXPECT_EQ(testing::read_text(store / "Sound FX/s1.wav"), "sfx");
    ASSERT_TRUE(fs::is_symlink(music));
    ASSERT_TRUE(fs::is_symlink(sfx));
    EXPECT_EQ(fs::read_symlink(music), store / "Music");
    EXPECT_EQ(fs::read_symlink(sfx), store / "Sound FX");
    EXPECT_EQ(testing::read_text(music / "m1.mp3"),
              "music-one");  // other features keep their paths

    auto info = get_lib_store(parts);
    EXPECT_EQ(info.path, store.string());
    EXPECT_FALSE(info.missing);
    EXPECT_EQ(info.bytes, kBytes);

    // The same call again: everything is in place.
    auto again = set_lib_store(parts, (tmp / "drive/Libs").string());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, store.string());
    EXPECT_EQ(testing::read_text(store / "Music/m1.mp3"), "music-one");

    ::testing::internal::CaptureStdout();
    auto back = set_lib_store(parts, std::nullopt);
    log = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, "");
    EXPECT_NE(log.find("Библиотека Corvanta: хранится внутри Studio"), std::string::npos);
    EXPECT_FALSE(fs::is_symlink(music));
    EXPECT_TRUE(fs::is_directory(music));
    EXPECT_EQ(testing::read_text(music / "named/Song.mp3"), "music-named");
    EXPECT_EQ(testing::read_text(sfx / "s1.wav"), "sfx");
    EXPECT_FALSE(fs::exists(store / "Music"));  // emptied part folders go
    EXPECT_TRUE(fs::is_directory(store));       // the store folder itself stays
    EXPECT_EQ(get_lib_store(parts).path, "");
}

TEST_F(LibStoreTest, BlankOrMissingPathMeansMoveBack) {
    for (std::optional<std::string> back :
         {std::optional<std::string>(), std::optional<std::string>("   "),
          std::optional<std::string>("")}) {
        ASSERT_TRUE(set_lib_store(parts, (tmp / "ext").string()));
        ASSERT_TRUE(fs::is_symlink(music));
        auto r = set_lib_store(parts, back);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, "");
        EXPECT_FALSE(fs::is_symlink(music));
        EXPECT_EQ(testing::read_text(music / "m1.mp3"), "music-one");
        EXPECT_EQ(testing::read_text(sfx / "s1.wav"), "sfx");
    }
}

TEST_F(LibStoreTest, MovesFromOneStoreToAnother) {
    ASSERT_TRUE(set_lib_store(parts, (tmp / "a").string()));
    auto r = set_lib_store(parts, (tmp / "b").string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fs::read_symlink(music), tmp / "b/Corvanta Library/Music");
    EXPECT_EQ(testing::read_text(music / "m1.mp3"), "music-one");
    EXPECT_FALSE(fs::exists(tmp / "a/Corvanta Library/Music"));
    EXPECT_TRUE(fs::is_directory(tmp / "a/Corvanta Library"));
}

TEST_F(LibStoreTest, StoreRemovedByHandIsReportedAndMoveBackRecreatesTheFolders) {
    ASSERT_TRUE(set_lib_store(parts, (tmp / "usb").string()));
    fs::remove_all(tmp / "usb");
    auto info = get_lib_store(parts);
    EXPECT_TRUE(info.missing);
    EXPECT_EQ(info.path, (tmp / "usb/Corvanta Library").string());
    EXPECT_EQ(info.bytes, 0u);

    auto r = set_lib_store(parts, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(fs::is_directory(music) && !fs::is_symlink(music));
    EXPECT_TRUE(fs::is_directory(sfx) && !fs::is_symlink(sfx));
    EXPECT_TRUE(fs::is_empty(music));
}

TEST_F(LibStoreTest, MirrorThatNeverExistedIsLinkedToAnEmptyFolder) {
    fs::remove_all(tmp / "local");
    auto r = set_lib_store(parts, (tmp / "ext").string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(fs::is_symlink(sfx));
    EXPECT_TRUE(fs::is_directory(tmp / "ext/Corvanta Library/Sound FX"));
}

TEST_F(LibStoreTest, FileThatCannotLeaveTheMirrorAnswersBusy) {
    // A file of the same name already waits at the destination: the mirror's
    // copy stays, so the mirror folder cannot become a link.
    testing::write_text(tmp / "ext/Corvanta Library/Music/m1.mp3", "older");
    auto r = set_lib_store(parts, (tmp / "ext").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "busy");
    EXPECT_EQ(testing::read_text(music / "m1.mp3"), "music-one");  // nothing lost
    EXPECT_EQ(testing::read_text(tmp / "ext/Corvanta Library/Music/m1.mp3"), "older");
    EXPECT_FALSE(fs::is_symlink(sfx));  // the later part is untouched
    EXPECT_EQ(testing::read_text(sfx / "s1.wav"), "sfx");
}

TEST_F(LibStoreTest, MoveThatFailsBetweenStoresKeepsTheMirrorOnTheOldPlace) {
    ASSERT_TRUE(set_lib_store(parts, (tmp / "a").string()));
    testing::write_text(tmp / "b/Corvanta Library/Music", "a file where the part folder should go");
    auto r = set_lib_store(parts, (tmp / "b").string());
    ASSERT_FALSE(r);
    ASSERT_TRUE(fs::is_symlink(music));
    EXPECT_EQ(fs::read_symlink(music), tmp / "a/Corvanta Library/Music");
    EXPECT_EQ(testing::read_text(music / "m1.mp3"), "music-one");

    // Once the obstacle is gone the same call finishes the move.
    fs::remove(tmp / "b/Corvanta Library/Music");
    ASSERT_TRUE(set_lib_store(parts, (tmp / "b").string()));
    EXPECT_EQ(testing::read_text(tmp / "b/Corvanta Library/Music/m1.mp3"), "music-one");
    EXPECT_EQ(testing::read_text(sfx / "s1.wav"), "sfx");
}

TEST_F(LibStoreTest, StoreInsideTheLibraryIsRefusedBeforeAnythingMoves) {
    for (fs::path inside : {music, music / "named", sfx, tmp / "roaming/cloud_lib/files/sub"}) {
        auto r = set_lib_store(parts, inside.string());
        ASSERT_FALSE(r) << inside;
        EXPECT_EQ(r.error().rfind("folder|", 0), 0u) << r.error();
        EXPECT_FALSE(fs::is_symlink(music));
        EXPECT_FALSE(fs::is_symlink(sfx));
        EXPECT_EQ(testing::read_text(music / "m1.mp3"), "music-one");
        EXPECT_EQ(testing::read_text(sfx / "s1.wav"), "sfx");
    }
    // Nor into a subfolder of the current store's parts.
    ASSERT_TRUE(set_lib_store(parts, (tmp / "ext").string()));
    auto r = set_lib_store(parts, (tmp / "ext/Corvanta Library/Music").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(testing::read_text(music / "m1.mp3"), "music-one");
}

TEST_F(LibStoreTest, StoreFolderThatCannotBeCreated) {
    testing::write_text(tmp / "plainfile", "x");
    auto r = set_lib_store(parts, (tmp / "plainfile").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "folder|Not a directory (os error 20)");
}

TEST_F(LibStoreTest, RelativeStorePathIsTakenFromTheCurrentFolder) {
    auto cwd = fs::current_path();
    fs::current_path(tmp.path());
    auto r = set_lib_store(parts, "rel");
    fs::current_path(cwd);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fs::read_symlink(music), tmp / "rel/Corvanta Library/Music");
    EXPECT_EQ(testing::read_text(music / "m1.mp3"), "music-one");
}

// Every file of the library, by its path below its part, read through the
// mirror folders (as every other feature reads them).
std::map<std::string, std::string> through_mirrors(const std::vector<LibPart>& parts) {
    std::map<std::string, std::string> out;
    for (const auto& p : parts) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(p.folder, ec), end; !ec && it != end;
             it.increment(ec))
            if (it->is_regular_file())
                out[p.name + "/" + it->path().lexically_relative(p.folder).string()] =
                    testing::read_text(it->path());
    }
    return out;
}

// Regular files anywhere below `root`, links not followed.
size_t files_below(const fs::path& root) {
    size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->symlink_status().type() == fs::file_type::regular) ++n;
    return n;
}

TEST_F(LibStoreTest, AMoveKilledAtAnyPointIsFinishedByTheNextStartOrCall) {
    // 3,000 files: a move long enough for kills to land inside it.
    for (int i = 0; i < 2900; ++i)
        testing::write_text(music / ("f" + std::to_string(i) + ".mp3"), std::to_string(i));
    for (int i = 0; i < 100; ++i)
        testing::write_text(sfx / "deep/er" / ("s" + std::to_string(i) + ".wav"), "s");
    const auto library = through_mirrors(parts);
    ASSERT_EQ(library.size(), 3000u + 3u);

    const std::optional<std::string> targets[] = {(tmp / "a").string(), (tmp / "b").string(),
                                                  std::nullopt};
    std::mt19937 random(35);
    int killed_inside = 0;
    for (int round = 0; round < 24; ++round) {
        const auto& target = targets[round % 3];
        SCOPED_TRACE("round " + std::to_string(round) + " to " + target.value_or("(back)"));
        pid_t pid = ::fork();
        if (pid == 0) {
            auto r = set_lib_store(parts, target);
            ::_exit(r ? 0 : 1);
        }
        // The kill lands at a random point after the move has begun (its
        // journal is there), however fast or slow the machine moves files;
        // a move that ends first is checked as finished.
        const fs::path journal = tmp / "appdata/com.dravell.corvantastudio/lib_store_move.json";
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && !fs::exists(journal))
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (ended == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        const bool finished = WIFEXITED(status);
        if (finished) {
            // It answered: then the move is complete.
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(through_mirrors(parts), library);
        } else {
            ++killed_inside;
        }
        // The next start finishes what the kill cut off...
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(resume_lib_store_move());
        ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(through_mirrors(parts), library);
        // ...and the same call again answers ok with everything in its place.
        ::testing::internal::CaptureStdout();
        auto again = set_lib_store(parts, target);
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(through_mirrors(parts), library);
        const fs::path home_of_music =
            target ? fs::path(*target) / "Corvanta Library/Music" : music;
        EXPECT_EQ(files_below(home_of_music), 2902u);
        EXPECT_EQ(files_below(tmp / "a") + files_below(tmp / "b") + files_below(tmp / "roaming") +
                      files_below(tmp / "local"),
                  3003u)
            << "a file was left behind or doubled";
        EXPECT_FALSE(fs::exists(tmp / "appdata/com.dravell.corvantastudio/lib_store_move.json"));
    }
    // Most kills should have landed inside a move; the table is no test otherwise.
    EXPECT_GT(killed_inside, 6);
}

}  // namespace
}  // namespace cv
