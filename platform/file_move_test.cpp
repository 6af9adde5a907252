#include "platform/file_move.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/test_fixtures.h"

namespace cv::platform {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(FileMove, MovesIntoAFreeNameAndNeverReplacesATakenOne) {
    cv::testing::TempDir tmp;
    put(tmp / "a", "new");
    ASSERT_TRUE(move_file_no_replace(tmp / "a", tmp / "b"));
    EXPECT_FALSE(fs::exists(tmp / "a"));
    EXPECT_EQ(text_of(tmp / "b"), "new");

    put(tmp / "c", "later");
    auto r = move_file_no_replace(tmp / "c", tmp / "b");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().target_exists);
    EXPECT_EQ(text_of(tmp / "b"), "new");
    EXPECT_EQ(text_of(tmp / "c"), "later");
}

TEST(FileMove, AnImpossibleTargetIsAnErrorThatLeavesTheSource) {
    cv::testing::TempDir tmp;
    put(tmp / "a", "x");
    auto r = move_file_no_replace(tmp / "a", tmp / std::string(300, 'n'));
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().target_exists);
    EXPECT_FALSE(r.error().text.empty());
    EXPECT_EQ(text_of(tmp / "a"), "x");
    auto missing = move_file_no_replace(tmp / "none", tmp / "z");
    ASSERT_FALSE(missing);
    EXPECT_FALSE(fs::exists(tmp / "z"));
}

}  // namespace
}  // namespace cv::platform
