// The whole-computer search: categories, camera names, the survey of one
// place, the picking of found folders and their rows.
#include "footage/find.h"

#include <gtest/gtest.h>

#include "core/folders.h"
#include "core/text.h"
#include "footage/media.h"
#include "footage/test_support.h"

namespace cv::footage {
namespace {

using testing::write_bytes;

void clips(const fs::path& folder, int n, const std::string& stem = "clip",
           const char* ext = "mov") {
    for (int i = 0; i < n; ++i) write_bytes(folder / (stem + std::to_string(i) + "." + ext), "x");
}

TEST(FootageCategories, FollowTheKeywordTable) {
    struct Case {
        const char* text;
        const char* category;  // "" for none
    };
    for (const Case& c : std::vector<Case>{{"4K_Glitch_Pack", "Глитчи"},
                                           {"Myglitch", ""},
                                           {"Light Leaks Film", "Блики"},
                                           {"Overlays", "Оверлеи"},
                                           {"Big Fire Burst", "Энергия и огонь"},
                                           {"inkscape", "Кисти и краска"},
                                           {"ДЫМ и туман", "Дым"},
                                           {"1fire", ""},
                                           {"", ""}}) {
        auto got = footage_category(c.text);
        EXPECT_EQ(got.value_or(""), c.category) << c.text;
    }
    for (auto yes : {"img_0421", "dsc01234", "gopr0012", "gx010034", "dji_0001", "20230514_101500",
                     "снимок экрана 2024", " MVI-1 "})
        EXPECT_TRUE(is_camera_name(to_lower(yes))) << yes;
    for (auto no : {"img", "image_01", "video clip", "2023 trip", ""})
        EXPECT_FALSE(is_camera_name(no)) << no;
}

TEST(FootageSurvey, SkipsWhatIsNoFootage) {
    cv::testing::TempDir t;
    const fs::path r = t.path();
    write_bytes(r / "index.html", "");  // a root is never taken for a program
    clips(r / "Good", 2);
    write_bytes(r / "Good/empty.mp4", "");
    write_bytes(r / "Good/.hidden.mp4", "x");
    for (auto sub : {"Render Cache", "MyCacheFiles", "Project.dra", "Old.prproj", "tests",
                     "$RECYCLE.BIN", "Cached", ".hidden", "node_modules"})
        clips(r / sub, 3);
    clips(r / "Site", 3);
    write_bytes(r / "Site/index.html", "");
    clips(r / "Game/Movies", 3);
    write_bytes(r / "Game/libx.so", "");
    clips(r / "Own", 3);

    FindContext ctx;
    ctx.skip_keys = {footage_key((r / "Own").string())};
    auto tally = survey_folder(r.string(), 7, false, true, ctx);
    ASSERT_TRUE(tally);
    EXPECT_EQ(tally->count, 2u);
    ASSERT_EQ(tally->children.size(), 1u);
    EXPECT_EQ(tally->children[0].path, (r / "Good").string());
    EXPECT_EQ(tally->children[0].local_files.size(), 2u);

    FindContext shallow;
    auto top = survey_folder((r / "Good").string(), 0, false, false, shallow);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->count, 2u);

    find_stop_requested() = true;
    FindContext stopped;
    EXPECT_FALSE(survey_folder(r.string(), 7, false, true, stopped));
    find_stop_requested() = false;
}

TEST(FootageSurvey, UsersFolderOfADiskIsLeftToItsKnownFolders) {
    cv::testing::TempDir t;
    clips(t / "users/me", 9);
    clips(t / "home/me", 9);
    clips(t / "Media/Users", 9);
    FindContext ctx;
    auto tally = survey_folder(t.path().string(), 6, true, true, ctx);
    ASSERT_TRUE(tally);
    EXPECT_EQ(tally->count, 9u);
    EXPECT_EQ(tally->children[0].path, (t / "Media").string());
}

TEST(FootageSurvey, PicksTheTopsOfMediaTrees) {
    cv::testing::TempDir t;
    const fs::path r = t.path();
    clips(r, 7);  // a root qualifies only by 8 files of its own
    clips(r / "Pack/A", 5);
    clips(r / "Pack/B", 5);
    clips(r / "Pack/C", 5);
    clips(r / "Mixed", 2);
    clips(r / "Mixed/Sub", 20);
    clips(r / "Few", 7);
    FindContext ctx;
    auto tally = survey_folder(r.string(), 7, false, true, ctx);
    ASSERT_TRUE(tally);
    std::vector<FolderTally> found;
    collect_found_candidates(*tally, true, found);
    std::map<std::string, uint32_t> counts;
    for (const auto& f : found) counts[fs::path(f.path).filename().string()] = f.count;
    EXPECT_EQ(counts, (std::map<std::string, uint32_t>{{"Mixed", 22}, {"Pack", 15}}));
    for (const auto& f : found)
        if (f.path.ends_with("Pack")) {
            EXPECT_EQ(f.folders, 4u);
            EXPECT_EQ(f.media_folders, 3u);
        }
}

FolderTally tally_of(const std::string& path, int videos, int stills, const std::string& stem) {
    FolderTally t;
    t.path = path;
    t.videos = videos;
    t.stills = stills;
    t.count = t.direct = videos + stills;
    for (uint32_t i = 0; i < t.count && i < 12; ++i) t.stems.push_back(stem + std::to_string(i));
    for (uint32_t i = 0; i < t.count && i < 6; ++i)
        t.local_files.push_back(path + "/" + stem + std::to_string(i));
    return t;
}

TEST(FoundFolders, RowsCarryHintLikelyAndAdded) {
    struct Case {
        const char* path;
        int videos, stills;
        const char* stem;
        const char* hint;
        bool likely;
    };
    for (const Case& c : std::vector<Case>{
             {"/d/Footage/DCIM", 40, 0, "mvi_", "", false},
             {"/d/Smoke Pack", 30, 0, "shot", "Дым", true},
             {"/d/Smoke", 0, 30, "shot", "Дым", true},
             {"/d/Fire", 0, 30, "shot", "Энергия и огонь", false},
             {"/d/Fire", 30, 0, "shot", "Энергия и огонь", true},
             {"/d/Stock/Clips", 10, 0, "shot", "", true},
             {"/d/Stock/Clips", 0, 10, "shot", "", false},
             {"/d/Music", 30, 0, "overlay", "Оверлеи", false},
             {"/d/Рабочий стол", 30, 0, "smoke", "Дым", false},
             {"/", 30, 0, "shot", "", false},
         }) {
        FoundFolder f = summarize_found_folder(tally_of(c.path, c.videos, c.stills, c.stem), {});
        EXPECT_EQ(f.hint, c.hint) << c.path;
        EXPECT_EQ(f.likely, c.likely) << c.path << " " << c.videos;
        EXPECT_FALSE(f.added);
        EXPECT_EQ(f.sample.size(), 6u);
    }
    FoundFolder root = summarize_found_folder(tally_of("/", 9, 0, "a"), {});
    EXPECT_EQ(root.name, "/");
    EXPECT_EQ(root.parent, "");

    // The hint by vote of the sub-folders' names and the stems.
    FolderTally packs = tally_of("/d/Packs", 0, 0, "x");
    for (auto sub : {"Glitch A", "Glitch B", "Other"}) {
        packs.children.push_back(tally_of(std::string("/d/Packs/") + sub, 1, 0, "q"));
        packs.children.back().stems.clear();
    }
    EXPECT_EQ(summarize_found_folder(packs, {}).hint, "Глитчи");

    auto keys = std::vector<std::string>{footage_key("/d/Footage")};
    EXPECT_TRUE(summarize_found_folder(tally_of("/d/Footage/Packs", 9, 0, "a"), keys).added);
    EXPECT_TRUE(summarize_found_folder(tally_of("/d/Footage", 9, 0, "a"), keys).added);
    EXPECT_FALSE(
        summarize_found_folder(tally_of("/d/Foot", 9, 0, "a"), {footage_key("/d/Footage")}).added);
    EXPECT_FALSE(
        summarize_found_folder(tally_of("/d/Footage", 9, 0, "a"), {footage_key("/d/Foot")}).added);
}

class FootageFind : public testing::FootageTest {};

TEST_F(FootageFind, WalksEachPlaceOnceAndOrdersByCount) {
    fs::path disk = dir("disk"), docs = dir("disk/Docs"), inner = dir("disk/Docs/Downloads");
    clips(inner / "Fire", 9);
    clips(docs / "Smoke", 12);
    clips(disk / "Packs", 10);
    clips(disk / "Packs/Inner", 8);
    std::vector<FindRoot> roots = {{inner.string(), 7, false},
                                   {docs.string(), 7, false},
                                   {docs.string(), 7, false},
                                   {disk.string(), 6, true}};
    auto rows = classify_footage_kind(roots, {}, {});
    std::vector<std::pair<std::string, uint32_t>> got;
    for (const auto& r : rows) got.emplace_back(r.name, r.count);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, uint32_t>>{
                       {"Packs", 18}, {"Smoke", 12}, {"Fire", 9}}));
    auto progress = events_.named("footage-find-progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().payload["current"], "");
    EXPECT_EQ(progress.back().payload["found"], 39);
}

TEST_F(FootageFind, AStoppedSearchAnswersWhatItHas) {
    fs::path root = dir("Videos");
    clips(root / "A", 9);
    set_find_places_for_tests(FindPlaces{{{root.string(), 7, false}}, {}, {}});
    find_stop_requested() = true;
    // A stop that arrives before the first folder ends the search at once.
    FindContext ctx;
    EXPECT_FALSE(survey_folder(root.string(), 7, false, true, ctx));
    auto rows = footage_find();  // clears the flag when it starts
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1u);
    EXPECT_FALSE(find_stop_requested());

    FindPlaces limited{{{root.string(), 7, false}}, {}, {}};
    limited.limits.max_folders = 1;  // the root alone is entered
    set_find_places_for_tests(limited);
    rows = footage_find();
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());
    set_find_places_for_tests(std::nullopt);
}

}  // namespace
}  // namespace cv::footage
