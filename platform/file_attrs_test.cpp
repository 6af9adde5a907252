#include "platform/file_attrs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/test_fixtures.h"

namespace cv::platform {
namespace {

TEST(CloudPlaceholder, ALocalFileIsNoneAndAMissingOneIsAnError) {
    cv::testing::TempDir dir;
    auto file = dir / "clip.mp4";
    std::ofstream(file) << "x";
    auto local = is_cloud_placeholder(file);
    ASSERT_TRUE(local);
    EXPECT_FALSE(*local);
    auto missing = is_cloud_placeholder(dir / "gone.mp4");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("os error 2"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace cv::platform
