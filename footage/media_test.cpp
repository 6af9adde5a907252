// The media walk, the item constructor and the item id.
#include "footage/media.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/folders.h"
#include "footage/state.h"
#include "footage/test_support.h"

namespace cv::footage {
namespace {

using testing::write_bytes;
namespace fs = std::filesystem;

std::vector<std::string> relative(const std::vector<MediaFile>& files, const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(fs::path(f.path).lexically_relative(root).string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(MediaWalk, TakesMediaFilesByTheLibrarysRules) {
    cv::testing::TempDir t;
    const fs::path r = t.path();
    for (auto rel : {"CLIP.MOV", "Shot.JPEG", "a/b/deep.mkv", "__macosx/in.mp4", "Keep/keep.webm",
                     "Skip/x.mp4", "Keep/skipme.mp4"})
        write_bytes(r / rel, "data");
    write_bytes(r / "empty.mp4", "");
    for (auto rel :
         {"notes.txt", "README", ".mp4", ".hidden.mp4", "Project.DRA/in.mp4",
          "Footage_Cache/in.mp4", "$RECYCLE.BIN/in.mp4", ".git/in.mp4", "__MACOSX/in.mp4"})
        write_bytes(r / rel, "data");
    cv::testing::TempDir outside;
    write_bytes(outside / "linked.mp4", "data");
    fs::create_directory_symlink(outside.path(), r / "folder_link");
    fs::create_symlink(outside / "linked.mp4", r / "file_link.mp4");
    // Excluded by key: letter case and separators do not matter.
    std::set<std::string> excluded = {path_key((r / "SKIP").string()),
                                      path_key((r / "keep/SKIPME.mp4/").string())};

    std::vector<ListedFolder> folders;
    int progress = 0;
    auto files = scan_media_files(
        r.string(), excluded, 100, [&](size_t) { ++progress; }, &folders);
    EXPECT_EQ(relative(files, r),
              (std::vector<std::string>{"CLIP.MOV", "Keep/keep.webm", "Shot.JPEG",
                                        "__macosx/in.mp4", "a/b/deep.mkv"}));
    for (const auto& f : files) {
        EXPECT_EQ(f.size, 4u);
        EXPECT_GE(f.newest, f.mtime);
    }
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(folders.front().path, r.string());  // the root comes first
    for (const auto& f : folders) {
        EXPECT_TRUE(f.mtime_ns.has_value()) << f.path;
        EXPECT_EQ(f.path.find("Skip"), std::string::npos);
        EXPECT_EQ(f.path.find("folder_link"), std::string::npos);
    }
}

TEST(MediaWalk, StopsAtItsLimitsAndDepth) {
    cv::testing::TempDir t;
    for (int i = 0; i < 25; ++i) write_bytes(t / ("many/" + std::to_string(i) + ".mp4"), "x");
    EXPECT_EQ(scan_media_files((t / "many").string(), {}, 20, nullptr, nullptr).size(), 20u);

    fs::path p = t / "deep";
    for (int level = 0; level <= 40; ++level) {
        write_bytes(p / "f.mp4", "x");
        p /= "d";
    }
    std::vector<ListedFolder> folders;
    auto files = scan_media_files((t / "deep").string(), {}, 1000, nullptr, &folders);
    EXPECT_EQ(files.size(), 33u);  // levels 0 to 32
    EXPECT_EQ(folders.size(), 33u);

    for (int i = 0; i < 4100; ++i) fs::create_directories(t / "wide" / std::to_string(i));
    folders.clear();
    scan_media_files((t / "wide").string(), {}, 1000, nullptr, &folders);
    EXPECT_EQ(folders.size(), kMaxListedFolders);

    int calls = 0;
    EXPECT_TRUE(
        scan_media_files((t / "missing").string(), {}, 10, [&](size_t) { ++calls; }, &folders)
            .empty());
    EXPECT_EQ(calls, 0);
}

TEST(MediaWalk, DatesBefore1970CountAsZero) {
    cv::testing::TempDir t;
    testing::write_clip(t / "old.mp4", "x", -86400);
    auto files = scan_media_files(t.path().string(), {}, 10, nullptr, nullptr);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].mtime, 0u);
}

TEST(ItemIdentity, IdsMatchTheGoldenTable) {
    struct Case {
        const char* path;
        uint64_t size, mtime;
        const char* id;
    };
    for (const Case& c : std::vector<Case>{
             {"/Clips/A.mp4", 512, 60, "1ecd62702479bdaf"},
             {"/clips/a.MP4", 512, 60, "1ecd62702479bdaf"},  // case does not count
             {"/footage/Ночь.MOV", 1048576, 1700000000, "8e2b02c62015c0f2"},
             {"/x/clip.final.mov", 1, 0, "be2c2f11f00f0f2d"},
         })
        EXPECT_EQ(footage_item_id(c.path, c.size, c.mtime), c.id) << c.path;
    EXPECT_NE(footage_item_id("/Clips/A.mp4", 513, 60), "1ecd62702479bdaf");
    EXPECT_NE(footage_item_id("/Clips/A.mp4", 512, 61), "1ecd62702479bdaf");
}

TEST(ItemIdentity, NewItemsTakeTheirFieldsFromThePath) {
    struct Case {
        const char* root;
        const char* path;
        const char* name;
        const char* ext;
        const char* dir;
        bool still;
    };
    for (const Case& c : std::vector<Case>{
             {"/F", "/F/CLIP.MOV", "CLIP", "mov", "", false},
             {"/F", "/F/Shot.JPEG", "Shot", "jpeg", "", true},
             {"/F/", "/F/Trips/2024/clip.final.mov", "clip.final", "mov", "Trips/2024", false},
             {"/F", "/Other/x.png", "x", "png", "", true},
             {"/", "/a/b.mp4", "b", "mp4", "a", false},
             {"/F", "/F/.rc", ".rc", "", "", false},
         }) {
        FootItem item = make_footage_item("src", c.root, c.path, 7, 9);
        EXPECT_EQ(item.name, c.name) << c.path;
        EXPECT_EQ(item.ext, c.ext) << c.path;
        EXPECT_EQ(item.dir, c.dir) << c.path;
        EXPECT_EQ(item.still, c.still) << c.path;
        EXPECT_EQ(item.source, "src");
        EXPECT_EQ(item.id, footage_item_id(c.path, 7, 9));
        EXPECT_FALSE(item.scrub || item.loop || item.ready);
    }
}

TEST(ItemIdentity, ContainmentComparesKeys) {
    struct Case {
        const char* path;
        const char* folder;
        bool within;
    };
    for (const Case& c : std::vector<Case>{{"\\a\\b", "\\a", true},
                                           {"\\a", "\\a", true},
                                           {"\\ab", "\\a", false},
                                           {"\\x\\y", "\\", true}})
        EXPECT_EQ(path_is_within(c.path, c.folder), c.within) << c.path << " in " << c.folder;
}

TEST(ItemRecord, WritesAllKeysAndReadsToleratesBadNumbers) {
    FootItem item = make_footage_item("/F", "/F", "/F/Ночь.mov", 3, 4);
    Json j = footage_item_to_json(item);
    EXPECT_EQ(j.size(), 32u);
    EXPECT_TRUE(j["scrub"].is_null());
    EXPECT_TRUE(j["loop"].is_null());
    item.fps = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(footage_item_to_json(item)["fps"], 0.0);  // never a non-number on disk

    auto tolerant = json::parse(R"({"id":"x","fps":null,"w":null,"scrub":null,"extra":1})");
    auto read = read_index_item(*tolerant);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->id, "x");
    EXPECT_EQ(read->fps, 0.0);
    EXPECT_FALSE(read_index_item(*json::parse(R"({"id":"x","size":"big"})")));
}

}  // namespace
}  // namespace cv::footage
