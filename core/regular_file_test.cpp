// Only regular files are opened: what else a path may name is refused at
// once, by the helper and by read_file, which every state file goes through.
#include "core/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/files.h"
#include "core/test_fixtures.h"
#include "core/test_special_files.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

TEST(RegularFile, EverythingButARegularFileIsRefusedAtOnce) {
    testing::TempDir dir;
    const auto special = testing::make_special_files(dir.path());
    std::ofstream(dir / "real.txt") << "bytes";
    fs::create_symlink(dir / "real.txt", dir / "link.txt");
    struct Case {
        fs::path path;
        std::string error;  // empty: opens
    };
    const std::vector<Case> cases = {
        {dir / "real.txt", ""},
        {dir / "link.txt", ""},
        {special.fifo, "not a regular file: a named pipe"},
        {special.socket, "not a regular file: a socket"},
        {special.device, "not a regular file: a device"},
        {special.dead_link, "No such file or directory (os error 2)"},
        {dir.path(), "Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        auto answered = testing::answer_within<std::string>(
            std::chrono::seconds(60),
            [p = c.path] {
                auto fd = open_regular(p);
                auto text = read_file(p);
                if (fd.has_value() != text.has_value()) return std::string("disagree");
                if (!fd) return fd.error() + "|" + text.error();
                // Blocking again once opened, and closed on exec.
                const int flags = ::fcntl(fd->get(), F_GETFL),
                          fdflags = ::fcntl(fd->get(), F_GETFD);
                if ((flags & O_NONBLOCK) || !(fdflags & FD_CLOEXEC)) return std::string("flags");
                return std::string();
            },
            {special.fifo});
        ASSERT_TRUE(answered) << "still waiting after a minute";
        EXPECT_EQ(*answered, c.error.empty() ? "" : c.error + "|" + c.error);
        EXPECT_EQ(is_regular_path(c.path), c.error.empty());
    }
    EXPECT_EQ(read_file(dir / "link.txt").value(), "bytes");
}

TEST(RegularFile, TheDescriptorClosesWithItsOwner) {
    testing::TempDir dir;
    std::ofstream(dir / "a") << "x";
    int raw = -1;
    {
        auto fd = open_regular(dir / "a");
        ASSERT_TRUE(fd);
        raw = fd->get();
        FileFd moved = std::move(*fd);
        EXPECT_FALSE(*fd);
        EXPECT_EQ(moved.get(), raw);
        EXPECT_EQ(::fcntl(raw, F_GETFD) >= 0, true);
    }
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

}  // namespace
}  // namespace cv
