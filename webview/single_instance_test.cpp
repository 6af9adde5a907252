#include "webview/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "core/test_fixtures.h"

namespace {

namespace fs = std::filesystem;
using cv::testing::ScopedEnv;
using cv::testing::TempDir;
using cv::webview::InstanceRole;

std::string unique_name(const char* what) {
    return cv::webview::single_instance_name("cv.test",
                                             std::string(what) + std::to_string(::getpid()));
}

// An owner-only folder, as the runtime folder is.
struct GuardDir {
    TempDir tmp;
    fs::path dir = tmp / "run";
    GuardDir() {
        fs::create_directory(dir);
        ::chmod(dir.c_str(), 0700);
    }
};

// A second start in another process, as in real use: 0 when it handed over.
int second_start(const fs::path& dir, const std::string& name, const std::vector<std::string>& args,
                 const char* cwd = "/", const fs::path& socket_dir = {}) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd) != 0) ::_exit(3);
        auto r = cv::webview::claim_single_instance(dir, socket_dir.empty() ? dir : socket_dir,
                                                    name, args, {});
        ::_exit(!r ? 2 : *r == InstanceRole::handed_over ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, SecondStartHandsOverItsArgumentsAndWorkingFolder) {
    GuardDir g;
    const auto name = unique_name("handover");
    std::promise<cv::webview::SecondStart> got;
    auto first = cv::webview::claim_single_instance(
        g.dir, g.dir, name, {"prog"},
        [&](cv::webview::SecondStart s) { got.set_value(std::move(s)); });
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, InstanceRole::first);
    EXPECT_EQ(second_start(g.dir, name, {"prog", "--autostart", "Ж"}, "/tmp"), 0);
    auto second = got.get_future().get();
    EXPECT_EQ(second.args, (std::vector<std::string>{"prog", "--autostart", "Ж"}));
    EXPECT_EQ(second.cwd, "/tmp");
    // The guard's files are the user's alone.
    struct stat st {};
    ASSERT_EQ(::stat((g.dir / "instance.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(SingleInstance, ScopesDoNotMeet) {
    GuardDir g, h;
    auto a = cv::webview::claim_single_instance(g.dir, g.dir, unique_name("a"), {}, [](auto) {});
    auto b = cv::webview::claim_single_instance(h.dir, g.dir, unique_name("b"), {}, [](auto) {});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, InstanceRole::first);
    EXPECT_EQ(*b, InstanceRole::first);
    EXPECT_NE(cv::webview::single_instance_name("id", "/x"),
              cv::webview::single_instance_name("id", "/y"));
}

// Two starts on one data folder meet at its lock even when they would put
// their sockets in different folders (another runtime folder, none): the
// later one finds the first's socket through the lock file.
TEST(SingleInstance, StartsOnOneDataFolderMeetWhateverTheirSocketFolder) {
    GuardDir data, run_a, run_b;
    std::promise<cv::webview::SecondStart> got;
    auto first = cv::webview::claim_single_instance(
        data.dir, run_a.dir, unique_name("a"), {"prog"},
        [&](cv::webview::SecondStart s) { got.set_value(std::move(s)); });
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(*first, InstanceRole::first);
    EXPECT_EQ(second_start(data.dir, unique_name("b"), {"prog", "x"}, "/", run_b.dir), 0);
    EXPECT_EQ(got.get_future().get().args, (std::vector<std::string>{"prog", "x"}));
    EXPECT_TRUE(fs::is_empty(run_b.dir));
}

// The lock held by a copy that never listens: the later start says so and
// does not run.
TEST(SingleInstance, ALaterStartThatCannotReachTheFirstFailsSayingSo) {
    GuardDir data;
    const int held =
        ::open((data.dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto r = cv::webview::claim_single_instance(data.dir, data.dir, unique_name("silent"), {},
                                                [](auto) {});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("уже работает другая копия программы"), std::string::npos)
        << r.error();
    ::close(held);
}

// A run killed with -9 leaves its files; the lock went with the process.
TEST(SingleInstance, AKilledRunsLeftoversDoNotHoldTheNextStart) {
    GuardDir g;
    const auto name = unique_name("killed");
    pid_t pid = ::fork();
    if (pid == 0) {
        auto r = cv::webview::claim_single_instance(g.dir, g.dir, name, {}, [](auto) {});
        ::_exit(r && *r == InstanceRole::first ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::exists(g.dir / (name + ".sock")));
    std::promise<void> handed;
    auto r = cv::webview::claim_single_instance(g.dir, g.dir, name, {},
                                                [&](auto) { handed.set_value(); });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, InstanceRole::first);
    EXPECT_EQ(second_start(g.dir, name, {"prog"}), 0);
    handed.get_future().get();
}

// Once the guard was a name any user could take: another user holding it
// left the program unguarded, and two instances wrote one config.json.
TEST(SingleInstance, OnlyAnOwnerOnlyFolderOfThisUserHoldsTheGuard) {
    TempDir tmp;
    const auto name = unique_name("folders");
    fs::create_directory(tmp / "open");
    ::chmod((tmp / "open").c_str(), 0755);
    fs::create_directory(tmp / "own");
    ::chmod((tmp / "own").c_str(), 0700);
    fs::create_directory_symlink(tmp / "own", tmp / "link");
    for (const char* bad : {"open", "link", "missing"}) {
        auto r = cv::webview::claim_single_instance(tmp / bad, tmp / bad, name, {}, [](auto) {});
        EXPECT_FALSE(r) << bad;
    }

    // The runtime folder when it is owner-only, else the app data folder.
    ScopedEnv env("XDG_RUNTIME_DIR", (tmp / "own").string());
    EXPECT_EQ(cv::webview::instance_dir(tmp / "data"), tmp / "own");
    for (const char* bad : {"open", "link", "missing"}) {
        env.set("XDG_RUNTIME_DIR", (tmp / bad).string());
        EXPECT_EQ(cv::webview::instance_dir(tmp / "data"), tmp / "data") << bad;
    }
    env.set("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(cv::webview::instance_dir(tmp / "data"), tmp / "data");

    if (::geteuid() != 0) return;
    ::chmod(tmp.path().c_str(), 0755);  // only the guard's own folder keeps others out
    // Another user reaches neither the lock nor the socket of a running
    // instance, and a later start of this user still hands over.
    auto first =
        cv::webview::claim_single_instance(tmp / "own", tmp / "own", name, {}, [](auto) {});
    ASSERT_TRUE(first && *first == InstanceRole::first);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        const int lock = ::open((tmp / "own" / "instance.lock").c_str(), O_RDONLY);
        const int made = ::open((tmp / "own" / "other.lock").c_str(), O_RDWR | O_CREAT, 0600);
        int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (tmp / "own" / (name + ".sock")).string();
        std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
        const bool reached = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::_exit(lock < 0 && made < 0 && !reached ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(second_start(tmp / "own", name, {"prog"}), 0);
}

}  // namespace
