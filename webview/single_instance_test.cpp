#include "webview/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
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

TEST(SingleInstance, NeverHandsOverToAListenerOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    auto scope = unique_scope("foreign");
    int ready[2], report[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(report), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Another user squats on the name and records what it is sent.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        int l = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, scope.data(), scope.size());
        auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + scope.size());
        if (::bind(l, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(l, 4) != 0)
            ::_exit(3);
        (void)!::write(ready[1], "r", 1);
        long got = 0;
        if (int fd = ::accept(l, nullptr, nullptr); fd >= 0) {
            timeval tv{2, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char buf[256];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got += n;
        }
        (void)!::write(report[1], &got, sizeof got);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    auto role = cv::webview::claim_single_instance(scope, {"prog", "secret-arg"}, {});
    ASSERT_TRUE(role) << role.error();
    EXPECT_EQ(*role, cv::webview::InstanceRole::first);
    long got = -1;
    ASSERT_EQ(::read(report[0], &got, sizeof got), static_cast<ssize_t>(sizeof got));
    EXPECT_EQ(got, 0) << "the foreign listener received the hand-over";
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (int fd : {ready[0], ready[1], report[0], report[1]}) ::close(fd);
}

}  // namespace
