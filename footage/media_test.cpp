// The media walk, the item constructor and the item id.
#include "footage/media.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/folders.h"
#include "core/text.h"
#include "footage/state.h"
#include "footage/test_support.h"
#include "platform/walk.h"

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
                     "Skip/x.mp4", "Keep/skipme.mp4", "SKIP/other.mp4"})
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
    // Excluded by key: a trailing separator does not matter, letter case does.
    std::set<std::string> excluded = {footage_key((r / "Skip").string()),
                                      footage_key((r / "Keep/skipme.mp4/").string())};

    std::vector<ListedFolder> folders;
    int progress = 0;
    auto files = scan_media_files(
        r.string(), excluded, 100, [&](size_t) { ++progress; }, &folders);
    EXPECT_EQ(relative(files, r),
              (std::vector<std::string>{"CLIP.MOV", "Keep/keep.webm", "SKIP/other.mp4", "Shot.JPEG",
                                        "__macosx/in.mp4", "a/b/deep.mkv"}));
    for (const auto& f : files) {
        EXPECT_EQ(f.size, 4u);
        EXPECT_GE(f.newest, f.mtime);
    }
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(folders.front().path, r.string());  // the root comes first
    for (const auto& f : folders) {
        EXPECT_TRUE(f.mtime_ns.has_value()) << f.path;
        EXPECT_EQ(f.path.find("/Skip"), std::string::npos);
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

TEST(MediaWalk, LargeScansKeepTheWalkOrderUpToTheirLimit) {
    // Big enough for the walk to list folders on several threads.
    cv::testing::TempDir t;
    const fs::path r = t / "big";
    for (int a = 0; a < 60; ++a)
        for (int c = 0; c < 100; ++c) {
            // Upper case to lower, Cyrillic, and a name that is not UTF-8: each
            // item as make_footage_item makes it.
            const std::string day = a % 10 == 3 ? "Съёмка ДЕНЬ " : a == 5 ? "bad\xff " : "day ";
            const fs::path d = r / (day + std::to_string(a));
            write_bytes(
                d / ((a % 2 ? "C" : "Кадр ") + std::to_string(c) + (c % 3 ? ".MP4" : ".txt")),
                "xy");
            if (c == 50) write_bytes(d / ("cam " + std::to_string(c)) / "inner.mov", "xyz");
        }
    // The order of the one-by-one walk: folders and media files as met.
    std::vector<std::pair<bool, std::string>> met;  // (is a folder, path)
    platform::WalkOptions o;
    o.detail = platform::WalkDetail::size_and_time;
    ASSERT_TRUE(platform::walk_tree(r, o, [&](const platform::WalkEntry& e) {
        if (e.type == platform::EntryType::directory || !e.name.ends_with(".txt"))
            met.emplace_back(e.type == platform::EntryType::directory, std::string(e.path));
        return platform::Visit::next;
    }));

    std::vector<ListedFolder> all_folders;
    const auto all = scan_media_files(r.string(), {}, 100'000, nullptr, &all_folders);
    ASSERT_EQ(all.size(), 60u * 67);
    ASSERT_EQ(all_folders.size(), 121u);
    std::vector<ListedFolder> item_folders;
    const auto items = scan_media_items("Src", r.string(), {}, 100'000, nullptr, &item_folders);
    EXPECT_EQ(std::vector<FootItem>(items.begin(), items.end()),
              make_footage_items("Src", r.string(), all))
        << "the same items, in order";
    EXPECT_EQ(items.size(), all.size());
    ASSERT_EQ(item_folders.size(), all_folders.size());

    for (size_t limit : {size_t(1), size_t(66), size_t(67), size_t(3000), all.size() - 1}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        std::vector<std::string> want_files, want_folders{r.string()};
        for (const auto& [folder, path] : met) {
            if (want_files.size() == limit) break;
            (folder ? want_folders : want_files).push_back(path);
        }
        std::vector<ListedFolder> folders;
        const auto part = scan_media_files(r.string(), {}, limit, nullptr, &folders);
        ASSERT_EQ(part.size(), limit);
        for (size_t i = 0; i < limit; ++i) ASSERT_EQ(part[i].path, want_files[i]) << i;
        const auto part_items = scan_media_items("Src", r.string(), {}, limit, nullptr, nullptr);
        ASSERT_EQ(part_items.size(), limit);
        size_t at = 0;
        for (const auto& item : part_items) ASSERT_EQ(item.path, want_files[at++]) << at;
        ASSERT_EQ(folders.size(), want_folders.size());
        for (size_t i = 0; i < folders.size(); ++i) ASSERT_EQ(folders[i].path, want_folders[i]);
    }
}

TEST(ItemIdentity, IdsMatchTheGoldenTable) {
    struct Case {
        const char* path;
        uint64_t size, mtime;
        const char* id;
        const char* legacy;  // what earlier builds stored: over the lower-cased path
    };
    for (const Case& c : std::vector<Case>{
             {"/Clips/A.mp4", 512, 60, "33d9f88e9f499b01", "1ecd62702479bdaf"},
             {"/clips/a.MP4", 512, 60, "2905d360fbf38743", "1ecd62702479bdaf"},
             {"/clips/a.mp4", 512, 60, "1ecd62702479bdaf", "1ecd62702479bdaf"},
             {"/footage/Ночь.MOV", 1048576, 1700000000, "82973bf466da7110", "8e2b02c62015c0f2"},
             {"/x/clip.final.mov", 1, 0, "be2c2f11f00f0f2d", "be2c2f11f00f0f2d"},
             {"/m/caf\xE9.mp4", 3, 4, "97de13c6af9020bc", nullptr},
         }) {
        EXPECT_EQ(footage_content_id(c.path, c.size, c.mtime), c.id) << c.path;
        if (c.legacy) {
            EXPECT_EQ(legacy_footage_item_id(c.path, c.size, c.mtime), c.legacy);
        }
    }
    EXPECT_NE(footage_content_id("/Clips/A.mp4", 513, 60), "33d9f88e9f499b01");
    EXPECT_NE(footage_content_id("/Clips/A.mp4", 512, 61), "33d9f88e9f499b01");
    // The item's id is the path's alone: a new size or time is the same item.
    EXPECT_EQ(footage_item_id("/Clips/A.mp4"), "8d8018b60edd28a0");
    EXPECT_NE(footage_item_id("/Clips/A.mp4"), footage_item_id("/clips/a.mp4"));
    EXPECT_EQ(make_footage_item("s", "/Clips", "/Clips/A.mp4", 1, 2).id,
              make_footage_item("s", "/Clips", "/Clips/A.mp4", 3, 4).id);
}

TEST(MediaWalk, NamesThatDifferInCaseOrInOneByteAreTwoItems) {
    cv::testing::TempDir tmp;
    const fs::path root = tmp.path() / "case";
    testing::write_bytes(root / "A.mp4", "same");
    testing::write_bytes(root / "a.mp4", "same");
    testing::write_bytes(root / "caf\xE9.mp4", "latin1");
    testing::write_bytes(root / "caf\xE8.mp4", "latin1");
    auto made = scan_media_items(root.string(), root.string(), {}, 100, {}, nullptr);
    std::set<std::string> ids, paths;
    for (const auto& item : made) {
        ids.insert(item.id);
        paths.insert(item.path);
        EXPECT_TRUE(fs::exists(fs::path(std::string(item.path)))) << "the path is the file's bytes";
        const Json j = footage_item_to_json(item);
        EXPECT_TRUE(is_valid_utf8(json::dump(j)));
        auto back = read_index_item(*json::parse(json::dump(j)));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->path, item.path) << "the index keeps every byte";
    }
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_EQ(paths, (std::set<std::string>{(root / "A.mp4").string(), (root / "a.mp4").string(),
                                            (root / "caf\xE9.mp4").string(),
                                            (root / "caf\xE8.mp4").string()}));
}

// The kind by name answers as the extension road does, letter case, the
// last dot, lengths and bytes beyond ASCII included; the walk's items are
// the constructor's, field for field.
TEST(ItemIdentity, KindsByNameAndWalkItemsMatchTheLongRoad) {
    const std::vector<std::string> names = {
        "a.mp4",    "A.MP4",      "b.Jpeg",
        "c.jpe",    "d.tiff",     "e.tif",
        "f.m2ts",   "g.3GP",      "h.webm",
        "i.mpeg4",  "j.tar.png",  "k.png.txt",
        ".mp4",     "l.",         "m",
        "n.mp",     "o.mp44",     "p.m\xE2\x84\xAAv" /* the Kelvin sign lower-cases to "k" */,
        "q.mp\xE9", "r.\xFF\xFE", "s.MOV",
        "t.gif",    "u.bmp",      "v.webp",
        "w.mxf",    "x.mts",
    };
    for (const auto& name : names)
        EXPECT_EQ(media_kind_of_name(name), media_kind(media_extension(name))) << name;
    EXPECT_EQ(media_kind_of_name("p.m\xE2\x84\xAAv"), MediaKind::video);
    EXPECT_EQ(media_kind("MOV"), MediaKind::none) << "the extension comes lower-cased";

    cv::testing::TempDir tmp;
    const fs::path root = tmp.path() / "src";
    for (const auto& name : names) write_bytes(root / "Day 1" / name, "bytes");
    auto made = scan_media_items("Source", root.string(), {}, 100, {}, nullptr);
    size_t media = 0;
    for (const auto& name : names) media += media_kind_of_name(name) != MediaKind::none;
    EXPECT_EQ(made.size(), media);
    for (const auto& item : made) {
        FootItem want =
            make_footage_item("Source", root.string(), item.path, item.size, item.mtime);
        want.at = item.at;
        EXPECT_EQ(item, want) << item.path;
    }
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
        EXPECT_EQ(item.id, footage_item_id(c.path));
        EXPECT_FALSE(item.scrub || item.loop || item.ready);
    }
}

TEST(ItemIdentity, ContainmentAndKeysAreByteForByte) {
    struct Case {
        const char* path;
        const char* folder;
        bool within;
    };
    for (const Case& c : std::vector<Case>{{"/a/b", "/a", true},
                                           {"/a", "/a", true},
                                           {"/ab", "/a", false},
                                           {"/x/y", "/", true},
                                           {"/A/b", "/a", false},
                                           {"/src1/x", "/SRC1", false},
                                           {"/a\\b", "/a", false}})
        EXPECT_EQ(path_is_within(c.path, c.folder), c.within) << c.path << " in " << c.folder;
    EXPECT_EQ(footage_key("/Media/SRC1/"), "/Media/SRC1");
    EXPECT_EQ(footage_key("/"), "/");
    EXPECT_NE(footage_key("/media/src1"), footage_key("/media/SRC1"));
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
