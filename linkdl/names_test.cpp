// File names of finished downloads and their placing beside the user's files.
#include "linkdl/names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/files.h"
#include "core/test_fixtures.h"
#include "linkdl/plan.h"

namespace cv::linkdl {
namespace {

TEST(LinkNames, SanitizedTitles) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Клип 🔥🔥 | Official Video", "Клип Official Video"},
        {"🔥🔥🔥", "Видео"},
        {" . . .. ", "Видео"},
        {"con", "_con"},
        {"Com1", "_Com1"},
        {"COM5", "COM5"},
        {"CONSOLE", "CONSOLE"},
        {"...Intro...", "Intro"},
        {"a\tb\nc\x01"
         "d\x7f\u0085e",
         "a b c d e"},
        {"Café 東京 Ёж", "Café 東京 Ёж"},
        {"../../etc/passwd", "etc passwd"},
        {"..", "Видео"},
        {"a/b\\c:d", "a b c d"},
        {"Tag\xF3\xA0\x80\xA0x", "Tag x"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_output_name(c.in), c.out) << c.in;
    const std::string cut =
        sanitize_output_name(std::string(88, 'x') + "  .y" + std::string(100, 'z'));
    EXPECT_EQ(cut, std::string(88, 'x'));  // 90 characters, then the trailing " ." off
}

TEST(LinkNames, SegmentLabels) {
    struct Case {
        uint64_t s;
        const char* text;
    } cases[] = {{0, "0-00"},     {59, "0-59"},      {61, "1-01"},
                 {3599, "59-59"}, {3600, "1-00-00"}, {3725, "1-02-05"}};
    for (auto c : cases) EXPECT_EQ(segment_time_label(c.s), c.text);
}

TEST(LinkNames, FreeNamesAndTheSegmentSuffix) {
    cv::testing::TempDir tmp;
    write_file_direct(tmp / "Клип.mp4", "x");
    write_file_direct(tmp / "Song.mp3", "x");
    EXPECT_EQ(unique_output_path(tmp.path(), "Клип", "mp4"), tmp / "Клип 2.mp4");
    EXPECT_EQ(unique_output_path(tmp.path(), "Клип", "m4a"), tmp / "Клип.m4a");
    EXPECT_EQ(unique_output_path(tmp.path(), "Song", "m4a"), tmp / "Song 2.m4a");
    EXPECT_EQ(unique_output_path(tmp.path(), "Song", "mp4"), tmp / "Song.mp4");

    LdItem item;
    item.title = "Клип";
    DownloadPlan plan;
    plan.cut = true;
    plan.from = 65.4;
    plan.end = 130.2;
    auto n = output_name(item, plan, tmp.path());
    EXPECT_EQ(n.base, "Клип 1-05–2-11");
    EXPECT_EQ(n.path, tmp / "Клип 1-05–2-11.mp4");
    item.name = "  ../Мой  ролик ";
    item.audio_only = true;
    plan.cut = false;
    n = output_name(item, plan, tmp.path());
    EXPECT_EQ(n.base, "Мой ролик");
    EXPECT_EQ(n.path, tmp / "Мой ролик.m4a");
}

TEST(LinkNames, PlacingNeverReplacesAndTakesTheProducedExtension) {
    cv::testing::TempDir tmp;
    const fs::path work = tmp / ".linkdl-abc12345ff";
    fs::create_directories(work);
    OutputName name{tmp.path(), "Song", "m4a", tmp / "Song.m4a"};
    write_file_direct(work / "out.mp3", "sound");
    auto placed = place_link_output(work / "out.mp3", name, "abc12345ff");
    ASSERT_TRUE(placed) << placed.error().text;
    EXPECT_EQ(*placed, tmp / "Song.mp3");

    // The name was free when planned and taken before placing: the newcomer stays.
    name = {tmp.path(), "Clip", "mp4", tmp / "Clip.mp4"};
    write_file_direct(tmp / "Clip.mp4", "the user's own");
    write_file_direct(work / "out", "result");
    placed = place_link_output(work / "out", name, "abc12345ff");
    ASSERT_TRUE(placed);
    EXPECT_EQ(*placed, tmp / "Clip 2.mp4");
    EXPECT_EQ(read_file(tmp / "Clip.mp4").value_or(""), "the user's own");
    EXPECT_EQ(read_file(tmp / "Clip 2.mp4").value_or(""), "result");

    // A name the file system refuses goes to "video <id8>".
    name = {tmp.path(), std::string(260, 'n'), "mp4", {}};
    write_file_direct(work / "out.mp4", "long");
    placed = place_link_output(work / "out.mp4", name, "abc12345ff");
    ASSERT_TRUE(placed);
    EXPECT_EQ(*placed, tmp / "video abc12345.mp4");

    // A folder that is gone by now: the folder's failure with its path and
    // the system's reason, not a full disk.
    write_file_direct(work / "out.mp4", "x");
    placed = place_link_output(work / "out.mp4", {tmp / "gone", "A", "mp4", {}}, "abc12345ff");
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().kind, "folder");
    EXPECT_TRUE(placed.error().text.starts_with((tmp / "gone").string() + ": "))
        << placed.error().text;
    EXPECT_NE(placed.error().text.find("No such file or directory"), std::string::npos);
    EXPECT_TRUE(fs::exists(work / "out.mp4"));
}

}  // namespace
}  // namespace cv::linkdl
