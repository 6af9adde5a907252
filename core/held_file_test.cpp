#include "core/held_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/test_fixtures.h"

namespace {

namespace fs = std::filesystem;

// A held file is decoded once per version of the file: never again while it
// is unchanged, always once another program changed it.
TEST(HeldFile, DecodesOncePerVersionOfTheFile) {
    cv::testing::TempDir dir;
    const fs::path file = dir / "store.json";
    int decodes = 0;
    auto decode = [&](const std::optional<std::string>& text) {
        ++decodes;
        return text ? *text : std::string("(none)");
    };
    cv::HeldFile<std::string> held;
    EXPECT_EQ(held.read(file, decode), "(none)");
    EXPECT_EQ(held.read(file, decode), "(none)");
    EXPECT_EQ(decodes, 1);

    cv::testing::write_text(file, "one");
    EXPECT_EQ(held.read(file, decode), "one");
    EXPECT_EQ(held.read(file, decode), "one");  // fresh: compared by its bytes, not decoded
    EXPECT_EQ(decodes, 2);

    // In place, the same size, within the same tick of the file's time.
    std::ofstream(file, std::ios::in | std::ios::out | std::ios::binary) << "two";
    EXPECT_EQ(held.read(file, decode), "two");
    EXPECT_EQ(decodes, 3);

    held.wrote(file, "two", "written");
    EXPECT_EQ(held.read(file, decode), "written");
    EXPECT_EQ(decodes, 3);

    cv::testing::write_text(dir / "other", "three");
    fs::rename(dir / "other", file);
    EXPECT_EQ(held.read(file, decode), "three");
    EXPECT_EQ(decodes, 4);

    held.forget();
    EXPECT_EQ(held.read(file, decode), "three");
    EXPECT_EQ(decodes, 5);

    fs::remove(file);
    EXPECT_EQ(held.read(file, decode), "(none)");
    // Another path is another store.
    EXPECT_EQ(held.read(dir / "elsewhere.json", decode), "(none)");
    EXPECT_EQ(decodes, 7);
}

// A copy that keeps its source's time (cp -p, rsync -t, a restore from a
// backup) writes other bytes of the same size into the same file and sets
// its modification time back: only the change time tells.
TEST(HeldFile, SeesBytesCopiedInWithTheirOldTime) {
    cv::testing::TempDir dir;
    const fs::path file = dir / "store.json";
    auto decode = [](const std::optional<std::string>& text) {
        return text ? *text : std::string("(none)");
    };
    // An hour ago, the same time both times.
    const timespec old_time{::time(nullptr) - 3600, 0};
    auto set_old_time = [&] {
        const timespec times[2] = {old_time, old_time};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    cv::testing::write_text(file, "one");
    set_old_time();
    cv::HeldFile<std::string> held;
    EXPECT_EQ(held.read(file, decode), "one");
    std::ofstream(file, std::ios::in | std::ios::out | std::ios::binary) << "two";
    set_old_time();
    EXPECT_EQ(held.read(file, decode), "two");
}

}  // namespace
