#include "webview/single_instance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

namespace {

std::string unique_scope(const char* what) {
    return cv::webview::single_instance_name("cv.test",
                                             std::string(what) + std::to_string(::getpid()));
}

TEST(SingleInstance, SecondStartHandsOverItsArgumentsAndWorkingFolder) {
    auto scope = unique_scope("handover");
    std::promise<cv::webview::SecondStart> got;
    auto first = cv::webview::claim_single_instance(
        scope, {"prog"}, [&](cv::webview::SecondStart s) { got.set_value(std::move(s)); });
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, cv::webview::InstanceRole::first);

    // The second start is another process, as in real use.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::chdir("/tmp");
        auto r = cv::webview::claim_single_instance(scope, {"prog", "--autostart", "Ж"}, {});
        ::_exit(r && *r == cv::webview::InstanceRole::handed_over ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto second = got.get_future().get();
    EXPECT_EQ(second.args, (std::vector<std::string>{"prog", "--autostart", "Ж"}));
    EXPECT_EQ(second.cwd, "/tmp");
}

TEST(SingleInstance, ScopesDoNotMeet) {
    auto a = cv::webview::claim_single_instance(unique_scope("a"), {}, [](auto) {});
    auto b = cv::webview::claim_single_instance(unique_scope("b"), {}, [](auto) {});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, cv::webview::InstanceRole::first);
    EXPECT_EQ(*b, cv::webview::InstanceRole::first);
    EXPECT_NE(cv::webview::single_instance_name("id", "/x"),
              cv::webview::single_instance_name("id", "/y"));
}

}  // namespace
