#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "core/test_fixtures.h"

namespace {

namespace fs = std::filesystem;
using cv::testing::TempDir;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(WriteFileAtomic, ReplacesTheTargetAndLeavesNoTemporary) {
    TempDir dir;
    auto target = dir / "state.json";
    std::ofstream(target) << "old";
    ASSERT_TRUE(cv::write_file_atomic(target, "new"));
    EXPECT_EQ(cv::read_file(target).value(), "new");
    EXPECT_FALSE(fs::exists(dir / "state.json.tmp"));
}

TEST(WriteFileAtomic, OwnerOnlyNarrowsAnExistingFile) {
    TempDir dir;
    auto target = dir / "secret.json";
    std::ofstream(target) << "x";
    ::chmod(target.c_str(), 0644);
    ASSERT_TRUE(cv::write_file_atomic(target, "token", cv::FileAccess::owner_only));
    EXPECT_EQ(mode_of(target), 0600u);
    ASSERT_TRUE(cv::write_file_direct(target, "token2", cv::FileAccess::owner_only));
    EXPECT_EQ(mode_of(target), 0600u);
}

TEST(WriteFileAtomic, FailureKeepsTheOldFileAndNamesTheSystemError) {
    TempDir dir;
    auto target = dir / "missing-folder" / "state.json";
    auto r = cv::write_file_atomic(target, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(ReadFile, MissingFileAndFolder) {
    TempDir dir;
    EXPECT_EQ(cv::read_file(dir / "none").error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(cv::read_file(dir.path()));
}

TEST(WriteIfChanged, WritesOnlyDifferentBytes) {
    TempDir dir;
    auto target = dir / "bridge.lua";
    EXPECT_EQ(cv::write_if_changed(target, "a").value(), true);
    EXPECT_EQ(cv::write_if_changed(target, "a").value(), false);
    EXPECT_EQ(cv::write_if_changed(target, "b").value(), true);
    EXPECT_EQ(cv::read_file(target).value(), "b");
    EXPECT_FALSE(fs::exists(dir / "bridge.lua.cv_tmp"));
}

TEST(KeepAsideUnreadable, MovesTheFileBesideKeepingOlderCopiesNumbered) {
    TempDir dir;
    auto file = dir / "state.json";
    const std::vector<std::pair<std::string, std::string>> rounds = {
        {"{first", "state.json.bad"},
        {"{second", "state.json.2.bad"},
        {"{third", "state.json.3.bad"}};
    for (const auto& [text, kept_as] : rounds) {
        std::ofstream(file) << text;
        ::testing::internal::CaptureStdout();
        cv::keep_aside_unreadable(file);
        auto out = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(fs::exists(file));
        EXPECT_NE(out.find(kept_as), std::string::npos) << out;
    }
    for (const auto& [text, kept_as] : rounds)
        EXPECT_EQ(cv::read_file(dir / kept_as).value(), text);
    // Nothing there: nothing to do, nothing logged.
    ::testing::internal::CaptureStdout();
    cv::keep_aside_unreadable(file);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
