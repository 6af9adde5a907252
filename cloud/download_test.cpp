// Cloud files into the mirrors against the fake web service: readable
// names, resumed and refused downloads, the music cache, the restore pass.
#include "cloud/download.h"

#include "cloud/manifest.h"
#include "cloud/named_copy.h"
#include "cloud/test_support.h"
#include "core/files.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

class CloudDownload : public testing::CloudTest {
  protected:
    void SetUp() override {
        CloudTest::SetUp();
        sync_cloud_manifest(sfx_root(), CloudKind::sfx);
        sync_cloud_manifest(music_root(), CloudKind::music);
        // The demo library's bytes, as the service holds them.
        control("file", "kind=sfx&name=whoosh_01.wav", body_);
        fake_.clear_requests();
    }
    std::vector<fake::RecordedRequest> file_requests(const std::string& kind,
                                                     const std::string& name) {
        return fake_.requests("lumbrook_lib/" + kind + "/" + name);
    }
    fs::path files() { return sfx_root() / "files"; }

    std::string body_ = [] {
        std::string b = std::string("RIFF\x24\0\0\0WAVEfmt ", 16);
        for (int i = 0; i < 200000; ++i) b += static_cast<char>('a' + i % 23);
        return b;
    }();
};

TEST_F(CloudDownload, LandsUnderItsNameWithAReadableCopyAndIsFetchedOnce) {
    auto path = download_cloud_file("whoosh_01.wav", "sfx");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, (files() / "whoosh_01.wav").string());
    EXPECT_EQ(cv::testing::read_text(*path), body_);
    // The English title first for a drag into the editor.
    EXPECT_EQ(cv::testing::read_text(files() / "named" / "Fast whoosh.wav"), body_);
    EXPECT_FALSE(fs::exists(files() / "whoosh_01.wav.part"));
    auto progress = events("cloud-download-progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().payload["done"], body_.size());
    EXPECT_EQ(progress.back().payload["total"], body_.size());
    EXPECT_EQ(progress.back().payload["kind"], "sfx");

    ASSERT_TRUE(download_cloud_file("whoosh_01.wav", "sfx"));
    EXPECT_EQ(file_requests("sfx", "whoosh_01.wav").size(), 1u);
    // Any kind text but "sfx" is music, which has no such file.
    auto music = download_cloud_file("whoosh_01.wav", "SFX");
    ASSERT_FALSE(music);
    EXPECT_EQ(music.error(), "HTTP 404");
}

TEST_F(CloudDownload, RefusedNamesAndStatusesStoreNothing) {
    struct Case {
        const char* what;
        std::string file;
        const char* fault;
        std::string error;
    } cases[] = {
        {"empty name", "", nullptr, "bad file"},
        {"led by a dot", ".hidden.wav", nullptr, "bad file"},
        {"a space", "a b.wav", nullptr, "bad file"},
        {"Cyrillic", "звук.wav", nullptr, "bad file"},
        {"80 bytes", std::string(76, 'a') + ".wav", nullptr, "bad file"},
        {"not found", "impact_02.wav", "status-404", "HTTP 404"},
        {"server error", "impact_02.wav", "status-500", "HTTP 500"},
        {"not modified", "impact_02.wav", "status-304", "HTTP 304"},
        {"no content", "impact_02.wav", "status-204", "empty file"},
        {"an empty 200", "impact_02.wav", "empty", "empty file"},
        {"a proxy page", "impact_02.wav", "page", "not a file"},
    };
    for (const auto& c : cases) {
        if (c.fault) fault(c.file, c.fault);
        auto r = download_cloud_file(c.file, "sfx");
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        EXPECT_FALSE(fs::exists(files() / c.file) && !c.file.empty()) << c.what;
        EXPECT_FALSE(fs::exists(files() / (c.file + ".part"))) << c.what;
    }
    EXPECT_TRUE(file_requests("sfx", "a b.wav").empty());
    // 79 bytes of allowed characters are a name (the service just lacks it).
    EXPECT_EQ(download_cloud_file(std::string(75, 'a') + ".wav", "sfx").error(), "HTTP 404");
}

TEST_F(CloudDownload, ACutBodyIsResumedByRangeAndNeverKeptHalf) {
    fault("whoosh_01.wav", "cut");
    auto path = download_cloud_file("whoosh_01.wav", "sfx");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(cv::testing::read_text(*path), body_);
    auto asked = file_requests("sfx", "whoosh_01.wav");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].header("Range"), "");
    EXPECT_EQ(asked[1].header("Range"), "bytes=" + std::to_string(body_.size() / 2) + "-");

    // Cut every time: an error, no file under the name, the ".part" left to
    // resume from at the next call.
    fault("impact_02.wav", "cut", 0);
    auto cut = download_cloud_file("impact_02.wav", "sfx");
    ASSERT_FALSE(cut);
    EXPECT_FALSE(fs::exists(files() / "impact_02.wav"));
    EXPECT_TRUE(fs::exists(files() / "impact_02.wav.part"));
    EXPECT_EQ(file_requests("sfx", "impact_02.wav").size(), 3u);
    control("reset");
    auto resumed = download_cloud_file("impact_02.wav", "sfx");
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_NE(file_requests("sfx", "impact_02.wav").back().header("Range"), "");
    EXPECT_TRUE(is_whole_cloud_file(*resumed));
}

// A body without a declared length that ends early is no whole sound: not
// kept, and a cut copy or a "{}" already in the mirror is neither taken nor
// listed as cached.
TEST_F(CloudDownload, ASoundShorterThanItsOwnLengthIsNeverKeptOrListed) {
    std::string wav = std::string("RIFF\x24\x7d\0\0WAVEfmt ", 16);  // 32,044 bytes in all
    wav.resize(32044, 'a');
    control("file", "kind=sfx&name=whoosh_01.wav", wav);
    fault("whoosh_01.wav", "short");
    auto r = download_cloud_file("whoosh_01.wav", "sfx");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "incomplete file");
    EXPECT_FALSE(fs::exists(files() / "whoosh_01.wav"));

    for (const std::string& bad : {wav.substr(0, 5000), std::string("{}")}) {
        cv::testing::write_text(files() / "whoosh_01.wav", bad);
        EXPECT_FALSE(is_whole_cloud_file(files() / "whoosh_01.wav"));
    }
    cv::testing::write_text(files() / "whoosh_01.wav", wav);
    EXPECT_TRUE(is_whole_cloud_file(files() / "whoosh_01.wav"));
}

TEST_F(CloudDownload, AFileThatFailsItsCheckIsFetchedAgain) {
    for (std::string bad : {std::string(), std::string("<!DOCTYPE html><p>Вход в сеть</p>")}) {
        cv::testing::write_text(files() / "whoosh_01.wav", bad);
        fake_.clear_requests();
        auto path = download_cloud_file("whoosh_01.wav", "sfx");
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(cv::testing::read_text(*path), body_);
        EXPECT_EQ(file_requests("sfx", "whoosh_01.wav").size(), 1u);
    }
}

// The service answering a missing sound with "{}" and a 200 stores nothing,
// and such a body already in the mirror is fetched again.
TEST_F(CloudDownload, AReplyThatIsNoSoundIsNeverKept) {
    control("file", "kind=sfx&name=boom.wav", "{}");
    auto r = download_cloud_file("boom.wav", "sfx");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "not a file");
    EXPECT_FALSE(fs::exists(files() / "boom.wav"));
    EXPECT_FALSE(fs::exists(files() / "boom.wav.part"));
    EXPECT_FALSE(fs::exists(files() / "named"));

    cv::testing::write_text(files() / "whoosh_01.wav", "{}");
    EXPECT_FALSE(is_whole_cloud_file(files() / "whoosh_01.wav"));
    fake_.clear_requests();
    auto path = download_cloud_file("whoosh_01.wav", "sfx");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(cv::testing::read_text(*path), body_);
    EXPECT_EQ(file_requests("sfx", "whoosh_01.wav").size(), 1u);
}

TEST_F(CloudDownload, TheFileBaseComesFromTheStoredManifest) {
    // A first BASE line that is not https: the built-in base, whatever follows.
    cv::testing::write_text(sfx_root() / "manifest.txt",
                            "OK\nBASE\thttp://elsewhere/\nBASE\thttps://nowhere.invalid/\n"
                            "impact_02.wav\tx\tУдар\tF\t1\t\t\t\t\n");
    ASSERT_TRUE(download_cloud_file("impact_02.wav", "sfx"));
    EXPECT_EQ(file_requests("sfx", "impact_02.wav").size(), 1u);
    // A valid first one is used, joined to the name with nothing between.
    cv::testing::write_text(sfx_root() / "manifest.txt",
                            "OK\nBASE\t https://127.0.0.1:1/x/ \nriser_03.wav\tx\tR\tF\t1\t\t\t\n");
    auto r = download_cloud_file("riser_03.wav", "sfx");
    ASSERT_FALSE(r);
    EXPECT_TRUE(
        r.error().starts_with("error sending request for url (https://127.0.0.1:1/x/riser_03.wav)"))
        << r.error();
}

TEST_F(CloudDownload, TheMusicCacheTakesTheLibraryCopyFirstThenItsOwnFolder) {
    auto bg = cloud_music_cache("calm_piano.wav");
    ASSERT_TRUE(bg) << bg.error();
    EXPECT_EQ(*bg, (music_root() / "bg" / "calm_piano.wav").string());
    EXPECT_FALSE(fs::exists(music_root() / "files" / "named"));
    ASSERT_TRUE(cloud_music_cache("calm_piano.wav"));
    EXPECT_EQ(fake_.requests("lumbrook_lib/music/calm_piano.wav").size(), 1u);

    auto in_files = download_cloud_file("calm_piano.wav", std::nullopt);
    ASSERT_TRUE(in_files) << in_files.error();
    EXPECT_EQ(*cloud_music_cache("calm_piano.wav"), *in_files);
    EXPECT_TRUE(fs::exists(music_root() / "files" / "named" / "Спокойное пианино.wav"));

    EXPECT_EQ(cloud_music_cache("../x.wav").error(), "bad file");
    fault("drive_beat.wav", "status-500");
    EXPECT_EQ(cloud_music_cache("drive_beat.wav").error(), "HTTP 500");
    EXPECT_FALSE(fs::exists(music_root() / "bg" / "drive_beat.wav"));
}

TEST_F(CloudDownload, WithoutAMirrorRootThereIsNoDir) {
    env_.set("LOCALAPPDATA", std::nullopt);
    env_.set("XDG_DATA_HOME", std::nullopt);
    env_.set("HOME", std::nullopt);
    if (cloud_sfx_dir()) GTEST_SKIP() << "the data root still resolves here";
    EXPECT_EQ(download_cloud_file("whoosh_01.wav", "sfx").error(), "no dir");
}

class CloudNames : public testing::CloudTest {};

TEST_F(CloudNames, ASameSizedOtherFilePushesTheNameOnAndTheRestorePassRunsOnce) {
    const fs::path files = sfx_root() / "files";
    cv::testing::write_text(sfx_root() / "manifest.txt",
                            "OK\na.wav\tx\tГром\tF\t1\t\t\t\tThunder\n"
                            "b.wav\tx\tГром\tF\t1\t\t\t\t\n"
                            "noext\tx\tБез\tF\t1\t\t\t\t\n");
    cv::testing::write_text(files / "a.wav", "11111");
    cv::testing::write_text(files / "b.wav", "22222");  // same size, other bytes
    cv::testing::write_text(files / "noext", "1");
    cv::testing::write_text(files / "c.wav.part", "1");

    restore_named_copies();
    const std::string first = cv::testing::read_text(files / "named" / "Гром.wav");
    const std::string second = cv::testing::read_text(files / "named" / "Гром 2.wav");
    EXPECT_TRUE((first == "11111" && second == "22222") || (first == "22222" && second == "11111"))
        << first << " " << second;
    EXPECT_FALSE(fs::exists(files / "named" / "Без.wav"));  // no extension: skipped
    EXPECT_TRUE(fs::exists(files / "named" / ".restored_ru"));
    // Each found again by its content, never taken for the other.
    for (const char* name : {"a.wav", "b.wav"}) {
        auto copy = make_cloud_named_copy((files / name).string(), false);
        ASSERT_TRUE(copy);
        EXPECT_EQ(cv::testing::read_text(*copy), cv::testing::read_text(files / name));
    }

    fs::remove(files / "named" / "Гром.wav");
    restore_named_copies();  // the marker holds it back
    EXPECT_FALSE(fs::exists(files / "named" / "Гром.wav"));
}

}  // namespace
}  // namespace cv
