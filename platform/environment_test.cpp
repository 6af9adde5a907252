#include "platform/environment.h"

#include <gtest/gtest.h>

#include "core/test_fixtures.h"

namespace {

TEST(Environment, EmptyCountsAsUnset) {
    cv::testing::ScopedEnv env{{"CV_ENV_PROBE", std::nullopt}};
    EXPECT_EQ(cv::platform::env_text("CV_ENV_PROBE"), std::nullopt);
    env.set("CV_ENV_PROBE", "");
    EXPECT_EQ(cv::platform::env_text("CV_ENV_PROBE"), std::nullopt);
    env.set("CV_ENV_PROBE", " a b ");
    EXPECT_EQ(cv::platform::env_text("CV_ENV_PROBE"), " a b ");
}

}  // namespace
