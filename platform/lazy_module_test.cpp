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

const SampleTable* linked_in_table() {
    static const SampleTable table{[](int x) { return x * 3; }};
    return &table;
}

TEST(LazyModule, AProgramThatLinksTheFamilyAnswersItsOwnTable) {
    cv::platform::register_builtin_module(
        "libcv_linked_in.so", [] { return static_cast<const void*>(linked_in_table()); });
    auto t = module_table<SampleTable>("libcv_linked_in.so", "no_such_entry");
    ASSERT_TRUE(t) << t.error().detail;
    EXPECT_EQ((*t)->twice(2), 6);
}

}  // namespace
