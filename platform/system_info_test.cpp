#include "platform/system_info.h"

#include <gtest/gtest.h>

#include "platform/process.h"

namespace {

TEST(SystemInfo, KernelMemoryAndProcessorAreThisMachines) {
    cv::platform::SpawnOptions o;
    o.argv = {"uname", "-r"};
    auto uname = cv::platform::run_process(o, std::chrono::seconds(60));
    ASSERT_TRUE(uname);
    EXPECT_EQ(cv::platform::kernel_release() + "\n", uname->out);

    EXPECT_GT(cv::platform::total_memory_bytes(), 0u);
    EXPECT_FALSE(cv::platform::os_release_value("NAME").empty());
    EXPECT_EQ(cv::platform::os_release_value("CV_NO_SUCH_KEY"), "");

    auto model = cv::platform::cpu_info_value({"model name", "processor"});
    ASSERT_TRUE(model);
    EXPECT_FALSE(model->empty());
    EXPECT_EQ(cv::platform::cpu_info_value({"cv no such field"}), std::nullopt);
#if defined(__x86_64__) || defined(__i386__)
    auto vendor = cv::platform::cpuid_vendor();
    ASSERT_TRUE(vendor);
    EXPECT_EQ(vendor->size(), 12u);
#endif
}

}  // namespace
