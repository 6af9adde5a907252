#include "resolve/plugin_bridge.h"

#include <gtest/gtest.h>

namespace cv::resolve {
namespace {

TEST(ResolveBridge, PathCheck) {
    for (const char* p : {"/", "/now", "/frame?x=1", "/a_b-c.d?e=f&g=h", "/seek"})
        EXPECT_TRUE(is_bridge_path(p)) << p;
    for (const char* p : {"//now", "now", "/now#", "/n ow", "", "/ä", "/now%20", "/a\\b"})
        EXPECT_FALSE(is_bridge_path(p)) << p;
    // Refused before the bridge is asked.
    EXPECT_EQ(resolve_bridge("//now", std::nullopt).error(), "bad path");
    EXPECT_EQ(resolve_bridge("/seek", std::nullopt).error(), "bad path");
}

}  // namespace
}  // namespace cv::resolve
