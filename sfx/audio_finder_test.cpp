// The sound-library finder over a made-up disk: which folders are offered,
// what the walk never enters, the paged file list and the folder kinds.
#include "sfx/audio_finder.h"

#include "sfx/audio_find.h"
#include "sfx/keys.h"
#include "sfx/test_support.h"

namespace cv::sfx {
namespace {

namespace fs = std::filesystem;
using testing::make_sound;
using testing::SfxTest;

class Finder : public SfxTest {
  protected:
    fs::path disk() { return home_.path() / "disk"; }
    void sounds(const std::string& rel, int n, const std::string& ext = "wav") {
        for (int i = 0; i < n; ++i)
            write(disk() / rel / ("s" + std::to_string(i) + "." + ext), "x");
    }
    std::vector<std::string> names(const std::vector<AudioFindRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows)
            out.push_back(fs::relative(r.path, disk()).string() + ":" + std::to_string(r.count) +
                          (r.likely ? "+" : ""));
        return out;
    }
    std::vector<AudioFindRow> scan(std::vector<SearchRoot> roots,
                                   std::vector<std::string> excluded = {}) {
        AudioFindWalk walk;
        for (const auto& e : excluded) walk.excluded_keys.push_back(sfx_exact_key(e));
        return scan_sound_library_dirs(roots, walk);
    }
};

TEST_F(Finder, PicksLibraryFolders) {
    sounds("root/Whoosh SFX", 25);
    sounds("root/Plain", 15);
    sounds("root/few", 8);
    sounds("root", 5);
    for (const char* part : {"a", "b", "c"}) sounds(std::string("root/Packs/") + part, 12);
    sounds("root/Split/x", 6);
    sounds("root/Split/y", 6);
    sounds("root/Game", 20);
    write(disk() / "root" / "Game" / "package.json", "{}");
    sounds("root/Project.prproj", 30);
    sounds("root/Sound Cache", 30);
    sounds("root/.hidden", 30);
    sounds("root/Mine", 40);
    auto rows =
        scan({{(disk() / "root").string(), 7, false}}, {(disk() / "root" / "Mine").string()});
    EXPECT_EQ(names(rows), (std::vector<std::string>{"root/Packs:36+", "root/Whoosh SFX:25+",
                                                     "root/Plain:15", "root/Split:12"}));
    ASSERT_TRUE(rows[1].sample);
    EXPECT_EQ(fs::path(*rows[1].sample).parent_path(), disk() / "root" / "Whoosh SFX");
    EXPECT_EQ(rows[1].name, "Whoosh SFX");
    EXPECT_EQ(rows[1].parent, (disk() / "root").string());

    // A root with ten files of its own is one candidate with all below it.
    sounds("root", 10);
    rows = scan({{(disk() / "root").string(), 7, false}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].path, (disk() / "root").string());
    EXPECT_EQ(rows[0].count, 146u);
}

TEST_F(Finder, NestedRootsAndExcludedRootsAreWalkedOnce) {
    sounds("lib/Drums", 12);
    sounds("lib/Hits", 12);
    const std::string inner = (disk() / "lib" / "Drums").string();
    const std::string outer = (disk() / "lib").string();
    for (auto roots : {std::vector<SearchRoot>{{inner, 7, false}, {outer, 6, true}},
                       std::vector<SearchRoot>{{outer, 6, true}, {inner, 7, false}}}) {
        auto got = names(scan(roots));
        std::sort(got.begin(), got.end());  // equal counts keep the listing's order
        EXPECT_EQ(got, (std::vector<std::string>{"lib/Drums:12", "lib/Hits:12"}));
    }
    EXPECT_TRUE(scan({{inner, 7, false}}, {outer}).empty());
}

TEST_F(Finder, WalkLimitsAndStop) {
    sounds("deep/a/b/c", 12);
    const std::string root = (disk() / "deep").string();
    EXPECT_EQ(names(scan({{root, 3, false}})).size(), 1u);
    EXPECT_TRUE(scan({{root, 2, false}}).empty());
    AudioFindWalk walk;
    auto node = find_audio_files(root, 0, false, true, walk);
    EXPECT_FALSE(node);
    EXPECT_EQ(walk.folders_visited, 1u);

    audio_find_stop_flag() = true;
    EXPECT_TRUE(scan({{root, 7, false}}).empty());
    audio_find_stop_flag() = false;
    walk = {};
    walk.max_folders = 2;
    node = find_audio_files(root, 7, false, true, walk);
    EXPECT_FALSE(node);  // the files lie four folders down
}

TEST_F(Finder, FileListSkipsOwnFoldersAndPages) {
    const fs::path f = disk() / "pack";
    for (const char* rel : {"b.flac", "a.WAV", "c.aiff", ".hidden.wav", ".cache/x.wav",
                            "Обрезанные звуки/x.wav", "Sub/d.mp3", "archive.wav.zip"})
        write(f / rel, "x");
    update_config([&](Config& c) { c.sfx_paths = {(f / "Sub").string()}; });
    auto files = collect_audio_files(f.string());
    ASSERT_EQ(files.size(), 2u);  // the source folder inside is not listed
    EXPECT_EQ(fs::path(files[0]).filename(), "a.WAV");
    // Previewing the source itself lists it.
    EXPECT_EQ(collect_audio_files((f / "Sub").string()).size(), 1u);
    update_config([&](Config& c) { c.sfx_paths.clear(); });

    auto page = list_audio_files_page(f.string(), 0, 250);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->total, 3u);
    ASSERT_EQ(page->items.size(), 3u);
    EXPECT_EQ(page->items[0].name, "a");
    EXPECT_EQ(page->items[2].rel, "Sub");
    EXPECT_EQ(page->items[0].rel, "");
    EXPECT_TRUE(list_audio_files_page(f.string(), 3, 10)->items.empty());
    EXPECT_TRUE(list_audio_files_page(f.string(), 0, 0)->items.empty());
    EXPECT_EQ(list_audio_files_page((f / "none").string(), 0, 1).error(), "Папка недоступна");

    std::vector<std::string> many;
    for (int i = 0; i < 250; ++i) many.push_back("/p/" + std::to_string(1000 + i) + ".wav");
    EXPECT_EQ(audio_file_rows(many, "/p", 0, 100).size(), 100u);
    EXPECT_EQ(audio_file_rows(many, "/p", 200, 100).front().name, "1200");
}

TEST_F(Finder, FolderKinds) {
    const std::tuple<uint32_t, uint32_t, const char*> cases[] = {
        {3, 17, "music"}, {4, 16, "mix"}, {16, 4, "mix"}, {17, 3, "sfx"},
        {0, 1, "music"},  {1, 0, "sfx"},  {0, 0, "sfx"},
    };
    for (const auto& [s, l, kind] : cases) EXPECT_EQ(folder_kind_of(s, l), kind) << s << "/" << l;

    auto none = classify_audio_folder((disk() / "none").string());
    EXPECT_EQ(json::encode(none), R"({"kind":"sfx","short":0,"long":0})");
    const fs::path f = disk() / "mixed";
    make_sound(f / "long.wav", testing::sine(30.0, 8000));
    make_sound(f / "short.wav", testing::sine(0.5, 8000));
    write(f / "broken.wav", "x");
    auto mixed = classify_audio_folder(f.string());
    EXPECT_EQ(json::encode(mixed), R"({"kind":"mix","short":1,"long":1})");
}

}  // namespace
}  // namespace cv::sfx
