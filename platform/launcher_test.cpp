#include "platform/launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/test_fixtures.h"
#include "platform/autostart.h"

namespace cv::platform {
namespace {

namespace fs = std::filesystem;

// A folder of stand-in programs put first on PATH; each records its
// arguments, one per line, in "<name>.args" and exits with a chosen code.
class FakePrograms : public ::testing::Test {
  protected:
    cv::testing::TempDir tmp;
    cv::testing::ScopedEnv env;

    void SetUp() override {
        fs::create_directories(tmp / "bin");
        const char* path = std::getenv("PATH");
        env.set("PATH", (tmp / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    }
    void fake(const std::string& name, int exit_code) {
        fs::path file = tmp / "bin" / name;
        std::ofstream(file) << "#!/bin/sh\n"
                            << "out=\"" << (tmp / (name + ".args")).string() << "\"\n"
                            << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\n"
                            << "mv \"$out.tmp\" \"$out\"\n"
                            << "exit " << exit_code << "\n";
        fs::permissions(file, fs::perms::owner_all);
    }
    // The detached program runs on its own: wait (generously) for its record.
    std::optional<std::vector<std::string>> args_of(const std::string& name) {
        fs::path file = tmp / (name + ".args");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(file)) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(FakePrograms, SpawnDetachedStartsTheProgramWithItsArguments) {
    fake("tool", 0);
    ASSERT_TRUE(spawn_detached({"tool", "a b", "$HOME", "--x"}));
    EXPECT_EQ(args_of("tool"), (std::vector<std::string>{"a b", "$HOME", "--x"}));
}

TEST_F(FakePrograms, SpawnDetachedKeepsOurOpenFilesToItself) {
    int inherited = ::open((tmp / "bin").c_str(), O_RDONLY);  // no close-on-exec
    ASSERT_GE(inherited, 3);
    fs::path file = tmp / "bin/fds";
    std::ofstream(file) << "#!/bin/sh\nls /proc/$$/fd > \"" << (tmp / "fds.tmp").string() << "\"\n"
                        << "mv \"" << (tmp / "fds.tmp").string() << "\" \""
                        << (tmp / "fds.args").string() << "\"\n";
    fs::permissions(file, fs::perms::owner_all);
    ASSERT_TRUE(spawn_detached({"fds"}));
    auto fds = args_of("fds");
    ::close(inherited);
    ASSERT_TRUE(fds);
    EXPECT_EQ(std::find(fds->begin(), fds->end(), std::to_string(inherited)), fds->end());
}

TEST_F(FakePrograms, SpawnDetachedLeavesNeitherAChildNorOurSession) {
    fs::path file = tmp / "bin/where";
    std::ofstream(file) << "#!/bin/sh\ncat /proc/$$/stat > \"" << (tmp / "where.tmp").string()
                        << "\"\nmv \"" << (tmp / "where.tmp").string() << "\" \""
                        << (tmp / "where.args").string() << "\"\n";
    fs::permissions(file, fs::perms::owner_all);
    ASSERT_TRUE(spawn_detached({"where"}));
    auto stat = args_of("where");
    ASSERT_TRUE(stat && !stat->empty());
    // "pid (name) state ppid pgrp session ..."
    std::istringstream rest(stat->front().substr(stat->front().rfind(')') + 1));
    char state = 0;
    pid_t ppid = 0, pgrp = 0, session = 0;
    ASSERT_TRUE(rest >> state >> ppid >> pgrp >> session);
    EXPECT_NE(ppid, ::getpid());
    EXPECT_NE(session, ::getsid(0));
}

TEST_F(FakePrograms, SpawnDetachedReportsWhatCannotStart) {
    auto missing = spawn_detached({"no-such-program-here"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    // Executable but not runnable: the failed exec comes back from the child.
    fs::path broken = tmp / "bin/broken";
    std::ofstream(broken) << "#!/nonexistent/interpreter\n";
    fs::permissions(broken, fs::perms::owner_all);
    auto bad = spawn_detached({broken.string()});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("(os error 2)"), std::string::npos) << bad.error();

    EXPECT_FALSE(spawn_detached({}));
}

TEST_F(FakePrograms, ShellOpenUsesXdgOpen) {
    fake("xdg-open", 0);
    ASSERT_TRUE(shell_open("https://example.com/?a=1&b='2'"));
    EXPECT_EQ(args_of("xdg-open"), (std::vector<std::string>{"https://example.com/?a=1&b='2'"}));
    // A leading dash would be read as an option of xdg-open.
    EXPECT_FALSE(shell_open("--help"));
    EXPECT_FALSE(shell_open(""));
}

TEST_F(FakePrograms, RevealAsksTheFileManagerToSelectTheItem) {
    fake("gdbus", 0);
    fake("xdg-open", 0);
    std::ofstream(tmp / "it's a take.wav") << "x";
    std::string item = (tmp / "it's a take.wav").string();
    ASSERT_TRUE(reveal_in_folder(item));
    auto args = args_of("gdbus");
    ASSERT_TRUE(args);
    ASSERT_GE(args->size(), 2u);
    EXPECT_EQ((*args)[args->size() - 2], "['" + file_uri(item) + "']");
    EXPECT_EQ(args->back(), "");
    EXPECT_NE(std::find(args->begin(), args->end(), "org.freedesktop.FileManager1.ShowItems"),
              args->end());
}

TEST_F(FakePrograms, RevealOpensTheFolderWithoutAFileManagerService) {
    fake("gdbus", 1);
    fake("xdg-open", 0);
    fs::create_directories(tmp / "clips");
    std::ofstream(tmp / "clips/a.mov") << "x";
    ASSERT_TRUE(reveal_in_folder((tmp / "clips/a.mov").string()));
    EXPECT_EQ(args_of("xdg-open"), (std::vector<std::string>{(tmp / "clips").string()}));
}

TEST_F(FakePrograms, HookReplacesTheLauncher) {
    fake("xdg-open", 0);
    std::vector<std::string> seen;
    set_launcher_hook([&](std::string_view verb, std::string_view target) -> Status {
        seen.push_back(std::string(verb) + ":" + std::string(target));
        return fail("recorded");
    });
    EXPECT_EQ(shell_open("https://x.y").error(), "recorded");
    EXPECT_EQ(reveal_in_folder("/x/y").error(), "recorded");
    set_launcher_hook({});
    EXPECT_EQ(seen, (std::vector<std::string>{"open:https://x.y", "reveal:/x/y"}));
    EXPECT_FALSE(fs::exists(tmp / "xdg-open.args"));
}

TEST(FileUri, EncodesEverythingOutsideTheSafeSet) {
    struct Case {
        const char* path;
        const char* uri;
    } cases[] = {
        {"/home/u/a.wav", "file:///home/u/a.wav"},
        {"/a b/c'd\",e]", "file:///a%20b/c%27d%22%2Ce%5D"},
        {"/Музыка", "file:///%D0%9C%D1%83%D0%B7%D1%8B%D0%BA%D0%B0"},
        {"/x%y#z?", "file:///x%25y%23z%3F"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_uri(c.path), c.uri) << c.path;
}

TEST(DesktopExecValue, QuotesAndEscapesTheProgram) {
    struct Case {
        const char* program;
        const char* value;
    } cases[] = {
        {"/opt/corvanta/corvanta_studio", R"("/opt/corvanta/corvanta_studio" --autostart)"},
        {"/home/u/My Apps/cv", R"("/home/u/My Apps/cv" --autostart)"},
        {"/a\"b", R"("/a\\"b" --autostart)"},
        {"/a$b`c", R"("/a\\$b\\`c" --autostart)"},
        {"/a\\b", R"("/a\\\\b" --autostart)"},
        {"/100%", R"("/100%%" --autostart)"},
        {"/a\nb", R"("/a\nb" --autostart)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop_exec_value(c.program, "--autostart"), c.value) << c.program;
}

}  // namespace
}  // namespace cv::platform
