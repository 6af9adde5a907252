#include "platform/trash.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/test_fixtures.h"

namespace {

namespace fs = std::filesystem;
using cv::platform::recycle_delete;

using cv::testing::read_text;
using cv::testing::write_text;

class Trash : public ::testing::Test {
  protected:
    cv::testing::TempDir tmp;
    cv::testing::ScopedEnv env{{"XDG_DATA_HOME", (tmp / "share").string()}};
    fs::path trash() const { return tmp / "share" / "Trash"; }
};

TEST_F(Trash, RecordsTheEncodedOriginAndTheDate) {
    const fs::path file = tmp / "music" / "Calm ж.flac";
    write_text(file, "1");
    ASSERT_TRUE(recycle_delete(file));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read_text(trash() / "files" / "Calm ж.flac"), "1");
    const std::string info = read_text(trash() / "info" / "Calm ж.flac.trashinfo");
    const std::string encoded = (tmp / "music").string() + "/Calm%20%D0%B6.flac";
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + encoded + "\nDeletionDate=", 0), 0u) << info;
}

TEST_F(Trash, SameNamesGetNumberedAndFoldersMoveWhole) {
    write_text(tmp / "a" / "take.wav", "a");
    write_text(tmp / "b" / "take.wav", "b");
    write_text(tmp / "dir" / "inner.txt", "x");
    ASSERT_TRUE(recycle_delete(tmp / "a" / "take.wav"));
    ASSERT_TRUE(recycle_delete(tmp / "b" / "take.wav"));
    ASSERT_TRUE(recycle_delete(tmp / "dir"));
    EXPECT_EQ(read_text(trash() / "files" / "take.wav"), "a");
    EXPECT_EQ(read_text(trash() / "files" / "take.wav.2"), "b");
    EXPECT_TRUE(fs::exists(trash() / "info" / "take.wav.2.trashinfo"));
    EXPECT_EQ(read_text(trash() / "files" / "dir" / "inner.txt"), "x");
}

TEST_F(Trash, AMissingFileFailsAndLeavesNoInfo) {
    auto r = recycle_delete(tmp / "gone.flac");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "trash 2");
    EXPECT_FALSE(fs::exists(trash() / "info" / "gone.flac.trashinfo"));
}

}  // namespace
