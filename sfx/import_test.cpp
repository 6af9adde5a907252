// Import into a section, its undo, and the drop scan.
#include "sfx/import.h"

#include "core/events.h"
#include "media/media.h"
#include "sfx/drop_scan.h"
#include "sfx/test_support.h"

namespace cv::sfx {
namespace {

using testing::make_sound;
using testing::SfxTest;
using testing::sine;
namespace fs = std::filesystem;

class ImportTest : public SfxTest {
  protected:
    void SetUp() override {
        SfxTest::SetUp();
        set_event_sink([this](std::string_view name, const Json& payload, std::string_view) {
            if (name == "sfx-import-progress") progress.push_back(json::dump(payload));
        });
    }
    void TearDown() override { set_event_sink(nullptr); }
    void set_sources(std::vector<std::string> sfx, std::vector<std::string> music = {}) {
        update_config([&](Config& c) {
            c.sfx_paths = sfx;
            c.music_paths = music;
        });
    }
    std::vector<std::string> progress;
};

TEST_F(ImportTest, SameFileTwiceIntoTheDefaultFolderAndUndo) {
    auto src = dir("drop") / "kick.wav";
    write(src, "RIFF-kick");
    auto first = import_sfx_files({src.string()}, Section::sfx, std::nullopt);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->added, 1u);
    EXPECT_TRUE(first->source_added);
    EXPECT_EQ(load_config().sfx_paths, std::vector<std::string>{first->dir});
    EXPECT_EQ(progress, std::vector<std::string>{R"({"done":1,"total":1})"});

    auto second = import_sfx_files({src.string()}, Section::sfx, std::nullopt);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->same, 1u);
    EXPECT_TRUE(second->new_paths.empty());
    EXPECT_EQ(second->paths, first->new_paths);
    EXPECT_FALSE(second->source_added);
    EXPECT_EQ(load_config().sfx_paths.size(), 1u);

    // Only this run's own copies go; the original never does.
    EXPECT_EQ(sfx_import_undo({src.string(), first->new_paths[0]}), 1u);
    EXPECT_FALSE(fs::exists(first->new_paths[0]));
    EXPECT_TRUE(fs::exists(src));
    EXPECT_EQ(sfx_import_undo({first->new_paths.begin(), first->new_paths.end()}), 0u);
}

TEST_F(ImportTest, PresentIsJudgedByContent) {
    auto dest = dir("lib");
    set_sources({dest.string()});
    write(dest / "kick.wav", "AAAA");
    struct Case {
        std::string bytes;
        std::string name;  // where it lands
        bool same;
    };
    const Case cases[] = {
        {"AAAA", "kick.wav", true},         // the same bytes
        {"BBBB", "kick (2).wav", false},    // same size, other bytes: never "present"
        {"CCCCCC", "kick (3).wav", false},  // another size
        {"BBBB", "kick (2).wav", true},     // finds the numbered copy
    };
    for (const auto& c : cases) {
        auto src = dir("drop") / "kick.wav";
        write(src, c.bytes);
        auto r = import_sfx_files({src.string()}, Section::sfx, dest.string());
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(r->paths.size(), 1u) << c.bytes;
        EXPECT_EQ(fs::path(r->paths[0]).filename(), c.name) << c.bytes;
        EXPECT_EQ(r->same, c.same ? 1u : 0u) << c.bytes;
        EXPECT_EQ(read(r->paths[0]), c.bytes);
    }
    EXPECT_EQ(read(dest / "kick.wav"), "AAAA");
    EXPECT_FALSE(load_config().sfx_paths.size() != 1u);
}

TEST_F(ImportTest, DestinationMustBeASource) {
    auto lib = dir("Lib");
    auto other = dir("music");
    set_sources({lib.string()}, {other.string()});
    write(dir("drop") / "a.wav", "x");
    const std::string a = (home_.path() / "drop" / "a.wav").string();
    struct Case {
        std::string dest;
        bool ok;
    };
    const Case cases[] = {
        {lib.string(), true},
        {lib.string() + "/", true},
        // Another folder on this machine: names compare byte for byte.
        {(home_.path() / "LIB").string(), false},
        {(home_.path() / "lib").string(), false},
        {(lib / "sub").string(), true},
        {(other / "x").string(), false},
        {(lib / ".." / "music").string(), false},
        {home_.path().string(), false},
    };
    for (const auto& c : cases) {
        auto r = import_sfx_files({a}, Section::sfx, c.dest);
        EXPECT_EQ(bool(r), c.ok) << c.dest;
        if (!c.ok && !r) {
            EXPECT_EQ(r.error(), "Эта папка не среди источников") << c.dest;
        }
    }
    EXPECT_FALSE(fs::exists(home_.path() / "LIB"));
    EXPECT_FALSE(fs::exists(home_.path() / "lib"));
    // An empty list still makes the folder and answers zeros.
    auto r = import_sfx_files({}, Section::music, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_TRUE(fs::is_directory(r->dir));
    EXPECT_EQ(r->added + r->same + r->failed, 0u);
    EXPECT_FALSE(r->source_added);
}

// A file of no bytes holds no sound: it fails, like any file that is not
// one, and is not copied.
TEST_F(ImportTest, AnEmptyFileIsNotImported) {
    auto drop = dir("drop");
    write(drop / "empty.wav", "");
    make_sound(drop / "tone.wav", sine(0.2));
    auto dest = dir("lib");
    set_sources({dest.string()});
    auto r = import_sfx_files({(drop / "empty.wav").string(), (drop / "tone.wav").string()},
                              Section::sfx, dest.string());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->added, 1u);
    EXPECT_EQ(r->failed, 1u);
    EXPECT_FALSE(fs::exists(dest / "empty.wav"));
    EXPECT_TRUE(fs::exists(dest / "tone.wav"));
}

TEST_F(ImportTest, VideosBecome16BitWav) {
    auto drop = dir("drop");
    make_sound(drop / "clip.MP4", sine(0.5, 48000), {"-c:a", "aac", "-ac", "2"});
    make_sound(drop / "silent.mp4", "color=c=black:s=16x16:d=0.2", {"-c:v", "mpeg4"});
    write(drop / "clip.mkv", "not decoded");
    auto dest = dir("lib");
    set_sources({dest.string()});
    auto r = import_sfx_files({(drop / "clip.MP4").string(), (drop / "silent.mp4").string(),
                               (drop / "clip.mkv").string(), (drop / "none.wav").string()},
                              Section::sfx, dest.string());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->added, 2u);
    EXPECT_EQ(r->failed, 2u);
    EXPECT_EQ(progress.size(), 4u);
    ASSERT_TRUE(fs::exists(dest / "clip.wav"));
    EXPECT_EQ(read(dest / "clip.mkv"), "not decoded");
    auto audio = media::probe_media(dest / "clip.wav");
    ASSERT_TRUE(audio);
    ASSERT_EQ(audio->streams.size(), 1u);
    EXPECT_EQ(audio->streams[0].codec, "pcm_s16le");
    EXPECT_EQ(audio->streams[0].sample_rate, 48000u);
    EXPECT_EQ(audio->streams[0].channels, 2u);
    for (const auto& e : fs::directory_iterator(dest))
        EXPECT_EQ(e.path().filename().string().find("part"), std::string::npos) << e.path();

    // The same video again is already there.
    auto again = import_sfx_files({(drop / "clip.MP4").string()}, Section::sfx, dest.string());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->same, 1u);
    EXPECT_FALSE(fs::exists(dest / "clip (2).wav"));
}

// "CaseLib" and "caselib" are two folders: what lies in the second is not
// the library's yet, so the drop offers it for import.
TEST_F(ImportTest, FoldersThatDifferInLetterCaseAreTwo) {
    auto lib = dir("CaseLib");
    set_sources({lib.string()});
    write(dir("caselib") / "x.wav", "x");
    write(lib / "y.wav", "y");
    auto scan = sfx_drop_scan({(home_.path() / "caselib" / "x.wav").string(),
                               (home_.path() / "caselib").string(), (lib / "y.wav").string()},
                              Section::sfx);
    EXPECT_EQ(scan.files, std::vector<PathBytes>{(home_.path() / "caselib" / "x.wav").string()});
    EXPECT_EQ(scan.known_files, 1u);
    ASSERT_EQ(scan.folders.size(), 1u);
    EXPECT_FALSE(scan.folders[0].known);
}

TEST_F(ImportTest, DropScanSortsTheDrop) {
    auto lib = dir("lib");
    set_sources({lib.string()});
    make_sound(lib / "sub" / "long.wav", sine(30.0, 8000));
    auto drop = dir("drop");
    for (int i = 0; i < 8; ++i) write(drop / "many" / ("f" + std::to_string(i) + ".wav"), "x");
    make_sound(drop / "short.wav", sine(0.2, 8000));
    dir("drop/empty");
    write(drop / "clip.MOV", "x");
    write(drop / "notes.txt", "x");
    write(drop / ".wav", "x");
    auto r = sfx_drop_scan(
        {(lib / "sub").string(), (drop / "many").string(), (drop / "empty").string(),
         (drop / "short.wav").string(), (drop / "clip.MOV").string(), (drop / "notes.txt").string(),
         (drop / ".wav").string(), (lib / "sub" / "long.wav").string(),
         (lib / ".." / "drop" / "x.wav").string()},
        Section::sfx);
    ASSERT_EQ(r.folders.size(), 2u);
    EXPECT_TRUE(r.folders[0].known);
    EXPECT_EQ(r.folders[0].name, "sub");
    EXPECT_EQ(r.folders[1].n, 8u);
    EXPECT_FALSE(r.folders[1].known);
    EXPECT_EQ(r.files.size(), 3u);  // short.wav, clip.MOV, the ".." path
    EXPECT_EQ(r.videos, 1u);
    EXPECT_EQ(r.known_files, 1u);
    EXPECT_EQ(r.skipped, 3u);  // empty folder, notes.txt, ".wav"
    EXPECT_EQ(r.sources, 1u);
    EXPECT_FALSE(r.import_on);
    EXPECT_EQ(r.long_count, 1u);   // long.wav, sampled from its folder
    EXPECT_EQ(r.short_count, 1u);  // short.wav; the fakes measure nothing
    EXPECT_EQ(json::dump(json::to_json(SfxDropScanResult{})).substr(0, 50),
              R"({"folders":[],"files":[],"videos":0,"known_files":)");
}

}  // namespace
}  // namespace cv::sfx
