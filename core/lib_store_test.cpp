#include "core/lib_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/test_fixtures.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

// Two mirror folders as the cloud library leaves them: files plus the
// readable copies in "named".
class LibStoreTest : public ::testing::Test {
  protected:
    testing::TempDir tmp;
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

}  // namespace
}  // namespace cv
