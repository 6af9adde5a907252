#include "platform/lazy_module.h"

#include <gtest/gtest.h>

#include "platform/testdata/sample_module.h"

namespace {

using cv::platform::module_table;
using cv::platform::ModuleLoadError;

TEST(LazyModule, LoadsOnceAndAnswersItsTable) {
    auto first = module_table<SampleTable>("libcv_sample_module.so", "cv_sample_module");
    ASSERT_TRUE(first) << first.error().detail;
    EXPECT_EQ((*first)->twice(21), 42);
    auto again = module_table<SampleTable>("libcv_sample_module.so", "cv_sample_module");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
}

TEST(LazyModule, FailuresSayWhich) {
    auto missing = module_table<SampleTable>("libcv_no_such_module.so", "cv_sample_module");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ModuleLoadError::Kind::not_found);
    EXPECT_EQ(missing.error().detail, "libcv_no_such_module.so");
    // The same failure is kept, not looked for again.
    EXPECT_EQ(module_table<SampleTable>("libcv_no_such_module.so", "x").error().kind,
              ModuleLoadError::Kind::not_found);
}

}  // namespace
