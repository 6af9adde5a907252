#include "platform/lazy_module.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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

// A module carried as bytes loads from memory under a name no file has; a
// carried file that is no module fails as a load, not as a missing file.
TEST(LazyModule, ACarriedModuleLoadsFromItsBytes) {
    std::ifstream in(CV_SAMPLE_MODULE_FILE, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    static const std::string carried = bytes.str();
    ASSERT_FALSE(carried.empty());
    cv::platform::register_carried_module("libcv_carried_sample.so", carried);
    auto t = module_table<SampleTable>("libcv_carried_sample.so", "cv_sample_module");
    ASSERT_TRUE(t) << t.error().detail;
    EXPECT_EQ((*t)->twice(5), 10);
    EXPECT_EQ(*module_table<SampleTable>("libcv_carried_sample.so", "cv_sample_module"), *t);

    cv::platform::register_carried_module("libcv_carried_junk.so", "not an ELF file");
    auto junk = module_table<SampleTable>("libcv_carried_junk.so", "cv_sample_module");
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().kind, ModuleLoadError::Kind::cannot_load);
    cv::platform::register_carried_module("libcv_carried_entry.so", carried);
    auto entry = module_table<SampleTable>("libcv_carried_entry.so", "no_such_entry");
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().kind, ModuleLoadError::Kind::no_entry);
}

}  // namespace
