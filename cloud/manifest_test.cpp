// Mirror manifests and readable-name copies on a fixture mirror folder.
#include "cloud/manifest.h"

#include <gtest/gtest.h>

#include <fstream>

#include "cloud/mirror_dirs.h"
#include "cloud/named_copy.h"
#include "core/test_fixtures.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

TEST(CloudManifest, RowsOfBothKinds) {
    const std::string sfx =
        "OK\r\nBASE\thttp://plain/\nBASE\thttps://a.example/\n"
        "a.wav\tx\tA\tF\t1.5e0\t\t\t\tEn A\tОписание\tp1\tfreesound:1\n"
        "short.wav\tx\tS\tF\t2\n"                     // too few fields
        ".x.wav\tx\tH\tF\t1\t\t\t\n"                  // a name led by a dot
        "b.wav\tx\tB\tF\t 2\t\t\t\t\t\t\tother:9\n";  // a spaced number is 0
    auto m = parse_cloud_manifest(sfx, CloudKind::sfx);
    EXPECT_EQ(m.base, "https://a.example/");
    ASSERT_EQ(m.entries.size(), 2u);
    EXPECT_EQ(m.entries[0].title, "A");
    EXPECT_DOUBLE_EQ(m.entries[0].dur, 1.5);
    EXPECT_EQ(m.entries[0].descr, "Описание · En A");
    EXPECT_EQ(m.entries[0].peaks, "p1");
    EXPECT_EQ(m.entries[0].src, "freesound:1");
    EXPECT_DOUBLE_EQ(m.entries[1].dur, 0);
    EXPECT_EQ(m.entries[1].src, "");
    EXPECT_EQ(m.entries[1].descr, "");

    std::vector<std::string> f(26, "");
    f[0] = "song.mp3";
    f[2] = "Song";
    f[4] = "120";
    f[7] = "calm:0.9,,dark:0.5,epic:0.1";
    f[8] = "ambient";
    f[16] = "96.5";
    f[25] = "+200";
    std::string line;
    for (size_t i = 0; i < f.size(); ++i) line += (i ? "\t" : "") + f[i];
    auto music = parse_cloud_manifest(line, CloudKind::music);
    ASSERT_EQ(music.entries.size(), 1u);
    EXPECT_EQ(music.entries[0].moods, (std::vector<std::string>{"calm", "dark"}));
    EXPECT_DOUBLE_EQ(music.entries[0].bpm, 96.5);
    EXPECT_EQ(music.entries[0].energy, 200);
    EXPECT_TRUE(music.base.ends_with("/lumbrook_lib/music/"));

    for (const char* bad : {"", ".a", "a b.wav", "звук.wav"}) EXPECT_FALSE(is_cloud_file_name(bad));
    EXPECT_FALSE(is_cloud_file_name(std::string(80, 'a')));
    EXPECT_TRUE(is_cloud_file_name(std::string(79, 'a')));
}

// A length is a decimal number filling its whole field, or 0.
TEST(CloudManifest, LengthFields) {
    const std::string long_number = "1" + std::string(69, '0');
    const std::pair<std::string, double> cases[] = {
        {"2.25", 2.25}, {"7", 7},  {"1e1", 10}, {"0x10", 0},         {"2s", 0},
        {"", 0},        {"1 ", 0}, {"-", 0},    {long_number, 1e69}, {long_number + "x", 0},
    };
    std::string text = "OK\n";
    for (const auto& [field, _] : cases) text += "a.wav\tx\tA\tF\t" + field + "\t\t\t\n";
    const auto m = parse_cloud_manifest(text, CloudKind::sfx);
    ASSERT_EQ(m.entries.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_DOUBLE_EQ(m.entries[i].dur, cases[i].second) << cases[i].first;
}

TEST(CloudNamedCopy, ReadableNamesFromTheManifest) {
    cv::testing::TempDir home;
    cv::testing::ScopedEnv env{{"LOCALAPPDATA", (home / "local").string()},
                               {"APPDATA", (home / "roaming").string()}};
    const fs::path files = *cloud_sfx_dir() / "files";
    fs::create_directories(files);
    std::ofstream(*cloud_sfx_dir() / "manifest.txt")
        << "OK\nhit.mp3\tx\t  Big: Hit.. \tF\t1\t\t\t\tEnglish\n"
           "dots.wav\tx\t. . .\tF\t1\n"
           "noext\tx\tNo ext\tF\t1\n";
    std::ofstream(files / "hit.mp3") << "12345";
    std::ofstream(files / "dots.wav") << "1";
    std::ofstream(files / "noext") << "1";
    std::ofstream(home / "elsewhere.mp3") << "1";

    EXPECT_EQ(make_cloud_named_copy((files / "hit.mp3").string(), false),
              (files / "named" / "Big Hit.mp3").string());
    EXPECT_EQ(make_cloud_named_copy((files / "hit.mp3").string(), true),
              (files / "named" / "English.mp3").string());
    // Found again by name and size; another file of that name takes a number.
    EXPECT_EQ(make_cloud_named_copy((files / "hit.mp3").string(), true),
              (files / "named" / "English.mp3").string());
    fs::remove(files / "named" / "Big Hit.mp3");  // a hard link: replace, not rewrite
    std::ofstream(files / "named" / "Big Hit.mp3") << "another size";
    EXPECT_EQ(make_cloud_named_copy((files / "hit.mp3").string(), false),
              (files / "named" / "Big Hit 2.mp3").string());
    EXPECT_EQ(make_cloud_named_copy((files / "noext").string(), false),
              (files / "named" / "No ext.wav").string());
    EXPECT_FALSE(make_cloud_named_copy((files / "dots.wav").string(), false));
    EXPECT_FALSE(make_cloud_named_copy((home / "elsewhere.mp3").string(), false));
    EXPECT_FALSE(make_cloud_named_copy((files / "unlisted.wav").string(), false));
}

}  // namespace
}  // namespace cv
