// The cloud music catalogue's rows from a fixture music manifest.
#include "cloud/catalogue.h"

#include "cloud/test_support.h"

namespace cv {
namespace {

class CloudCatalogue : public testing::CloudTest {
  protected:
    static std::string row(const std::string& file, const std::string& title,
                           const std::string& folder, const std::string& dur,
                           const std::string& moods = "", const std::string& genres = "",
                           const std::string& descr = "") {
        std::vector<std::string> f(24);
        f[0] = file;
        f[2] = title;
        f[3] = folder;
        f[4] = dur;
        f[7] = moods;
        f[8] = genres;
        f[23] = descr;
        std::string line;
        for (size_t i = 0; i < f.size(); ++i) line += (i ? "\t" : "") + f[i];
        return line + "\n";
    }
    void SetUp() override {
        CloudTest::SetUp();
        // Written just now, so no call asks the service.
        cv::testing::write_text(
            music_root() / "music.txt",
            "OK\nBASE\thttps://cdn.example/m/\n" +
                row("a.mp3", "Альфа", "Ambient", "40", "calm:1,dark:2,x:3", "lofi", "тихо") +
                row("b.mp3", "Бета", "AMBIENT", "40.01") +
                row("c.mp3", "Гамма", "Ambiente", "inf") +
                row("d.mp3", "Дельта", "Эмбиент", "nan") +
                row("e.mp3", "Эпсилон", "Ambient ", "300"));
    }
};

TEST_F(CloudCatalogue, InfoAnswersFoundAndDerivedRows) {
    auto rows = cloud_music_info({".hidden.mp3", "a b.mp3", "a.mp3", "A.mp3",
                                  "Deep_Night-mix.take2.mp3", "_drone_", "c.mp3"});
    EXPECT_EQ(
        json::dump(rows),
        R"([{"file":"a.mp3","title":"Альфа","en":"","dur":40.0,"url":"https://cdn.example/m/a.mp3","tags":"lofi calm dark тихо"},)"
        R"({"file":"A.mp3","title":"A","en":"","dur":0,"url":"https://cdn.example/m/A.mp3"},)"
        R"({"file":"Deep_Night-mix.take2.mp3","title":"Deep Night mix.take2","en":"","dur":0,"url":"https://cdn.example/m/Deep_Night-mix.take2.mp3"},)"
        R"({"file":"_drone_","title":"drone","en":"","dur":0,"url":"https://cdn.example/m/_drone_"},)"
        R"({"file":"c.mp3","title":"Гамма","en":"","dur":null,"url":"https://cdn.example/m/c.mp3","tags":"  "}])");
    std::vector<std::string> many(25, "b.mp3");
    EXPECT_EQ(cloud_music_info(many).size(), 20u);
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(CloudCatalogue, FoldersMatchAsciiCaseOnlyAndRowsAreTheLongerTracks) {
    auto folder = cloud_music_folder("ambient");
    ASSERT_EQ(folder.size(), 2u);
    EXPECT_EQ(json::dump(folder[0]),
              R"({"title":"Альфа","file":"a.mp3","url":"https://cdn.example/m/a.mp3"})");
    EXPECT_EQ(folder[1]["file"], "b.mp3");
    EXPECT_TRUE(cloud_music_folder("эмбиент").empty());
    EXPECT_EQ(cloud_music_folder("Эмбиент").size(), 1u);

    // Over 40 s only; infinity counts, not-a-number does not.
    auto rows = cloud_music_rows(1000);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["file"], "b.mp3");
    EXPECT_EQ(
        json::dump(rows[1]),
        R"({"file":"c.mp3","title":"Гамма","en":"","dur":null,"url":"https://cdn.example/m/c.mp3"})");
    EXPECT_EQ(rows[2]["file"], "e.mp3");
    EXPECT_EQ(cloud_music_rows(1).size(), 1u);
    EXPECT_TRUE(cloud_music_rows(0).empty());
}

TEST_F(CloudCatalogue, WithoutAppDataOnlyInfoAnswers) {
    env_.set("APPDATA", std::nullopt);
    env_.set("XDG_CONFIG_HOME", std::nullopt);
    env_.set("HOME", std::nullopt);
    if (cloud_lib_dir()) GTEST_SKIP() << "the app data folder still resolves here";
    auto rows = cloud_music_info({"a_b.mp3"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["url"], fake_.base_url() + "/lumbrook_lib/music/a_b.mp3");
    EXPECT_EQ(rows[0]["title"], "a b");
    EXPECT_TRUE(cloud_music_folder("Фон").empty());
    EXPECT_TRUE(cloud_music_rows(5).empty());
}

}  // namespace
}  // namespace cv
