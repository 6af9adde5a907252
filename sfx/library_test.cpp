// The listing on a temporary tree: overlapping sources, a split folder, a
// fixture cloud mirror, statistics and a trim; then the durations scan and
// the source lists.
#include "sfx/library.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "core/folders.h"
#include "core/test_fifo_fixtures.h"
#include "sfx/durations.h"
#include "sfx/sources.h"
#include "sfx/stats.h"
#include "sfx/test_support.h"
#include "sfx/walk_audio.h"

namespace cv::sfx {
namespace {

// The least a cached cloud copy must be: a sound whole by its own length.
const std::string kWholeWav = std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(28, 'a');
const std::string kWholeMp3 = std::string("ID3\x03\0\0\0\0\0\0", 10) + "\xFF\xFB\x90\x00";

using testing::make_sound;
using testing::sine;
namespace fs = std::filesystem;
using testing::SfxTest;

uint64_t added_of(const fs::path& p) {
    struct statx st {};
    if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME | STATX_MTIME, &st) != 0) return 0;
    if ((st.stx_mask & STATX_BTIME) && st.stx_btime.tv_sec > 0) return st.stx_btime.tv_sec;
    return st.stx_mtime.tv_sec;
}

std::vector<std::string> names(const std::vector<SfxFileRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name);
    return out;
}

class Library : public SfxTest {
  protected:
    void SetUp() override {
        SfxTest::SetUp();
        lib_ = dir("lib");
        split_ = dir("split");
        make_sound(lib_ / "Boom.WAV", sine(1.0), {"-c:a", "pcm_s16le"});
        make_sound(lib_ / "sub" / "a.b.mp3", sine(0.5), {"-c:a", "libmp3lame"});
        write(lib_ / "sub" / "notes.txt", "x");
        write(lib_ / "sub" / "x.aiff", "x");
        write(lib_ / ".hidden" / "h.wav", "x");
        write(lib_ / "__MACOSX" / "m.wav", "x");
        write(lib_ / "Обрезанные звуки" / "t.wav", "x");
        make_sound(split_ / "short.wav", sine(29.9, 8000), {"-c:a", "pcm_u8"});
        make_sound(split_ / "long.wav", sine(30.0, 8000), {"-c:a", "pcm_u8"});
        write(split_ / "broken.wav", "not a sound");
        write(sfx_mirror() / "manifest.txt",
              "OK\nBASE\thttps://cdn.example/sfx/\n"
              "hit.WAV\tx\tHit\tDrums\t1.25\ta\tb\tc\tHit EN\tУдар\t1,2,3\tfreesound:77\n"
              "bad name.wav\tx\tBad\tDrums\t1\ta\tb\tc\n"
              "whoosh.mp3\tx\tWhoosh\tAir\t2\ta\tb\tc\n");
        write(sfx_mirror() / "files" / "whoosh.mp3", kWholeMp3);
        update_config([&](Config& c) {
            c.sfx_paths = {lib_.string(), (lib_ / "sub").string(), split_.string(),
                           (home_ / "missing").string()};
            c.music_paths = {split_.string()};
            c.split_paths = {split_.string()};
            c.sfx_cloud_lib = false;
        });
    }
    fs::path lib_, split_;
};

TEST_F(Library, RowsKeysAndOrder) {
    // Usage under the row key and under a bare sound name; a trim in use.
    SfxStatsDB db;
    db.stats["corvanta/whoosh.mp3"] = {3, 100, "sound"};
    db.stats["Boom"] = {1, 50, "sound"};
    save_sfx_stats(db);
    auto copy = dir("exp") / "Boom.wav";
    write(copy, "copy");
    TrimDb trims;
    trims.folders = {lib_.string() + "/"};
    auto id = file_mtime_secs(lib_ / "Boom.WAV");
    trims.items[sfx_path_key((lib_ / "Boom.WAV").string())] = {
        id->size, id->mtime, copy.string(), 0.5, 0.25, 0.25, false};
    ASSERT_TRUE(save_trim_db(trims));

    auto rows = scan_sfx_library(Section::sfx, false);
    EXPECT_EQ(names(rows),
              (std::vector<std::string>{"a.b", "Boom", "broken", "Hit", "short", "Whoosh"}));
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(json::encode(rows[1]),
              R"({"name":"Boom","path":")" + (lib_ / "Boom.WAV").string() +
                  R"(","ext":"wav","score":1.0,"last_used":50,"rel":"Boom.WAV","sub":"",)"
                  R"("trim":{"path":")" +
                  copy.string() + R"(","lead":0.5,"tail":0.25,"dur":0.25},"added":)" +
                  std::to_string(added_of(lib_ / "Boom.WAV")) + R"(,"dur":0.0})");
    EXPECT_EQ(
        json::encode(rows[3]),
        R"({"name":"Hit","path":")" + (sfx_mirror() / "files" / "hit.WAV").string() +
            R"(","ext":"WAV","score":0.0,"last_used":0,"rel":"corvanta/hit.WAV","sub":"Drums",)"
            R"("cloud":{"file":"hit.WAV","url":"https://cdn.example/sfx/hit.WAV","folder":"Drums",)"
            R"("dur":1.25,"peaks":"1,2,3","genres":"","cached":false,"moods":[],"bpm":0.0,)"
            R"("energy":0,"descr":"Удар · Hit EN","kind":"sfx","src":"freesound:77","en":"Hit EN"},)"
            R"("added":0,"dur":0.0})");
    // The file of the overlapping source is listed once, relative to the first.
    EXPECT_EQ(rows[0].rel, "sub/a.b.mp3");
    EXPECT_EQ(rows[0].sub, "sub");
    EXPECT_FALSE(rows[0].trim);  // a trim shows only for a stored entry
    EXPECT_TRUE(rows[5].cloud->cached);
    EXPECT_DOUBLE_EQ(rows[5].score, 3);
    // The split folder: probed durations; 29.9 s and the unreadable file stay here.
    EXPECT_NEAR(rows[4].dur, 29.9, 0.01);
    EXPECT_DOUBLE_EQ(rows[2].dur, 0);

    // Ranked: used rows first (whoosh scores higher), then by name.
    auto ranked = scan_sfx_library(Section::sfx, true);
    EXPECT_EQ(names(ranked),
              (std::vector<std::string>{"Whoosh", "Boom", "a.b", "broken", "Hit", "short"}));

    auto music = scan_sfx_library(Section::music, false);
    ASSERT_EQ(names(music), std::vector<std::string>{"long"});
    // The reply's text, written from the rows where they were built, is the
    // sorted rows' own encoding.
    for (auto [section, ai] : {std::pair{Section::sfx, false}, std::pair{Section::sfx, true},
                               std::pair{Section::music, false}})
        EXPECT_EQ(json::dump(sfx_library_reply(section, ai)),
                  json::encode(scan_sfx_library(section, ai)));
    EXPECT_NEAR(music[0].dur, 30.0, 0.01);
    EXPECT_FALSE(music[0].trim);
}

TEST_F(Library, NamesThatDifferInCaseAreTwoSounds) {
    // Two files here, wherever the sources overlap; a source given twice
    // lists its files once.
    write(lib_ / "boom.wav", "x");
    write(lib_ / "sub" / "A.B.mp3", "x");
    update_config([&](Config& c) {
        c.sfx_paths = {lib_.string(), (lib_ / "sub").string(), lib_.string()};
        c.split_paths.clear();
        c.sfx_cloud_sfx = false;
    });
    // (Names equal but for case keep the order the walk found them in.)
    auto sorted_names = [](const std::vector<SfxFileRow>& rows) {
        auto out = names(rows);
        std::sort(out.begin(), out.end());
        return out;
    };
    auto rows = scan_sfx_library(Section::sfx, false);
    EXPECT_EQ(sorted_names(rows), (std::vector<std::string>{"A.B", "Boom", "a.b", "boom"}));
    EXPECT_EQ(json::dump(sfx_library_reply(Section::sfx, false)), json::encode(rows));
    // Sources that do not overlap at all.
    update_config([&](Config& c) { c.sfx_paths = {(lib_ / "sub").string(), split_.string()}; });
    rows = scan_sfx_library(Section::sfx, false);
    EXPECT_EQ(sorted_names(rows),
              (std::vector<std::string>{"A.B", "a.b", "broken", "long", "short"}));
    EXPECT_EQ(names(rows)[2], "broken");
}

// A cloud row is "cached" only for a regular file (or a link to one) of its
// name in the mirror that is a whole sound: a pipe, a folder, a dead link, a
// "{}" or a copy shorter than its own header says is no copy.
TEST_F(Library, CachedCloudRowsAreRegularFilesOnly) {
    const fs::path files = sfx_mirror() / "files";
    write(sfx_mirror() / "manifest.txt",
          "OK\nBASE\thttps://cdn.example/sfx/\n"
          "file.wav\tx\tfile\tF\t1\ta\tb\tc\n"
          "pipe.wav\tx\tpipe\tF\t1\ta\tb\tc\n"
          "folder.wav\tx\tfolder\tF\t1\ta\tb\tc\n"
          "link.wav\tx\tlink\tF\t1\ta\tb\tc\n"
          "dead.wav\tx\tdead\tF\t1\ta\tb\tc\n"
          "stray.wav\tx\tstray\tF\t1\ta\tb\tc\n"
          "cut.wav\tx\tcut\tF\t1\ta\tb\tc\n"
          "absent.wav\tx\tabsent\tF\t1\ta\tb\tc\n");
    write(files / "file.wav", kWholeWav);
    write(files / "stray.wav", "{}");
    write(files / "cut.wav", kWholeWav.substr(0, 30));
    ASSERT_TRUE(cv::testing::make_fifo(files / "pipe.wav"));
    fs::create_directories(files / "folder.wav");
    fs::create_symlink("file.wav", files / "link.wav");
    fs::create_symlink("nowhere.wav", files / "dead.wav");
    update_config([&](Config& c) {
        c.sfx_paths.clear();
        c.split_paths.clear();
    });
    std::map<std::string, bool> cached;
    for (const auto& row : scan_sfx_library(Section::sfx, false))
        if (row.cloud) cached[row.name] = row.cloud->cached;
    EXPECT_EQ(cached, (std::map<std::string, bool>{{"file", true},
                                                   {"pipe", false},
                                                   {"folder", false},
                                                   {"link", true},
                                                   {"dead", false},
                                                   {"stray", false},
                                                   {"cut", false},
                                                   {"absent", false}}));
}

// Cloud rows are built one after another in the manifest's order: what one
// row has (usage, a location, a source, words) never shows in the next.
TEST_F(Library, EachCloudRowHoldsOnlyItsOwnEntry) {
    write(sfx_mirror() / "manifest.txt",
          "OK\nBASE\thttps://cdn.example/sfx/\n"
          "used.wav\tx\tUsed\tLong Folder Name\t1.5\ta\tb\tc\tUsed EN\tСлово\t1,2,3\tfreesound:1\n"
          "plain\tx\tPlain\tB\t2\ta\tb\tc\n");
    write(sfx_mirror() / "files" / "used.wav", kWholeWav);
    SfxStatsDB db;
    db.stats["corvanta/used.wav"] = {3, 100, "sound"};
    save_sfx_stats(db);
    update_config([&](Config& c) {
        c.sfx_paths.clear();
        c.split_paths.clear();
    });
    for (bool ai : {false, true}) {
        auto rows = scan_sfx_library(Section::sfx, ai);
        ASSERT_EQ(rows.size(), 2u) << ai;
        const SfxFileRow& used = rows[ai ? 0 : 1];
        const SfxFileRow& plain = rows[ai ? 1 : 0];
        EXPECT_EQ(used.name, "Used");
        EXPECT_DOUBLE_EQ(used.score, 3);
        EXPECT_TRUE(used.cloud->cached);
        const std::string text = json::encode(plain);
        EXPECT_EQ(text.substr(0, text.find(R"(,"dur":2.0,)")),
                  R"({"name":"Plain","path":")" + (sfx_mirror() / "files" / "plain").string() +
                      R"(","ext":"plain","score":0.0,"last_used":0,"rel":"corvanta/plain",)"
                      R"("sub":"B","cloud":{"file":"plain","url":"https://cdn.example/sfx/plain",)"
                      R"("folder":"B")")
            << ai;
        EXPECT_FALSE(plain.cloud->cached);
        EXPECT_EQ(plain.cloud->src, "");
        EXPECT_EQ(plain.cloud->en, "");
        EXPECT_EQ(plain.cloud->peaks, "");
        EXPECT_EQ(json::dump(sfx_library_reply(Section::sfx, ai)), json::encode(rows)) << ai;
    }
}

TEST_F(Library, ASecondScanProbesNothingAndLeavesTheCacheAlone) {
    scan_sfx_library(Section::sfx, false);
    const auto cache_file = state_dir() / "sfx_durs.json";
    ASSERT_TRUE(fs::exists(cache_file));
    EXPECT_EQ(sfx_durations_cache().size(), 3u);  // the split folder's files, broken as 0
    set_mtime(cache_file, 1'000'000'000);
    const auto probed = durations_probed();
    scan_sfx_library(Section::sfx, false);
    scan_sfx_library(Section::music, true);
    EXPECT_EQ(durations_probed(), probed);
    EXPECT_EQ(fs::last_write_time(cache_file),
              std::chrono::file_clock::from_sys(
                  std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000'000))));
}

TEST_F(Library, NothingToListReadsNothing) {
    update_config([](Config& c) {
        c.sfx_paths.clear();
        c.sfx_cloud_sfx = false;
    });
    write(state_dir() / "sfx_stats.json", "{broken");
    EXPECT_TRUE(scan_sfx_library(Section::sfx, true).empty());
    EXPECT_FALSE(fs::exists(state_dir() / "sfx_stats.json.bad"));
}

TEST_F(Library, DurationsScanProbesWhatTheCacheCannotServe) {
    auto first = scan_sfx_durations(Section::sfx);
    // Every file with a length; the broken one is cached as 0 and not answered.
    EXPECT_EQ(first.size(), 4u);
    EXPECT_NEAR(first[(split_ / "long.wav").string()], 30.0, 0.01);
    EXPECT_FALSE(first.contains((split_ / "broken.wav").string()));
    EXPECT_EQ(sfx_durations_cache().size(), 5u);
    EXPECT_TRUE(scan_sfx_durations(Section::sfx).empty());
    set_mtime(lib_ / "Boom.WAV", 1'650'000'000);
    auto again = scan_sfx_durations(Section::sfx);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NEAR(again.begin()->second, 1.0, 1e-9);

    // One malformed entry empties the cache: everything is probed again.
    write(state_dir() / "sfx_durs.json", R"({"\\a":[1,2]})");
    EXPECT_EQ(scan_sfx_durations(Section::sfx).size(), 4u);
}

TEST_F(Library, WalkSkipsHiddenLinksAndDeepFolders) {
    fs::path deep = dir("deep");
    fs::path d = deep;
    for (int i = 1; i <= 13; ++i) {
        d /= "l" + std::to_string(i);
        write(d / ("f" + std::to_string(i) + ".ogg"), "x");
    }
    fs::create_symlink(lib_ / "Boom.WAV", deep / "link.wav");
    fs::create_directory_symlink(lib_, deep / "linkdir");
    std::vector<AudioFile> files;
    walk_audio_files(deep, files);
    std::set<std::string> rels;
    for (const auto& f : files) rels.insert(f.rel);
    EXPECT_EQ(rels.size(), 12u);
    EXPECT_TRUE(rels.contains("l1/l2/l3/l4/l5/l6/l7/l8/l9/l10/l11/l12/f12.ogg"));
}

// A source large enough for the walk's helpers: pipes, sockets, dead links
// and links to devices among the sounds, in several folders, and a name that
// is not UTF-8. Only the regular files are listed, each once, with its own
// bytes, size-derived time and place, whatever thread looked at it.
TEST_F(Library, LargeSourceListsRegularFilesOnly) {
    const fs::path big = dir("big");
    std::set<std::string> want;
    for (int a = 0; a < 6; ++a)
        for (int c = 0; c < 120; ++c) {
            const std::string rel = "p" + std::to_string(a) + "/s" + std::to_string(c) + ".wav";
            write(big / rel, "x");
            want.insert(rel);
        }
    for (int a : {0, 3, 5}) cv::testing::make_special_files(big / ("p" + std::to_string(a)));
    const std::string odd = "p4/caf\xe9 \xff.wav";
    write(big / odd, "x");
    want.insert(odd);
    update_config([&](Config& c) {
        c.sfx_paths = {big.string()};
        c.split_paths.clear();
        c.sfx_cloud_sfx = false;
    });
    const auto rows = scan_sfx_library(Section::sfx, false);
    std::set<std::string> got;
    for (const auto& r : rows) {
        got.insert(r.rel);
        EXPECT_EQ(r.path, (big / r.rel).string());
        EXPECT_EQ(r.added, added_of(big / r.rel)) << r.rel;
    }
    EXPECT_EQ(rows.size(), want.size());
    EXPECT_EQ(got, want);
    EXPECT_EQ(json::dump(sfx_library_reply(Section::sfx, false)), json::encode(rows));
}

TEST_F(Library, SourceListsAndImportFolder) {
    update_config([](Config& c) {
        c.sfx_paths = {"/m/both"};
        c.music_paths = {"/m/both"};
        c.split_paths = {"/m/both", "/m/orphan"};
        c.export_path = "/e/Out";
    });
    EXPECT_EQ(add_sfx_path("/d/FX", Section::sfx).value(),
              (std::vector<std::string>{"/m/both", "/d/FX"}));
    EXPECT_EQ(add_sfx_path("/d/FX/", Section::sfx).value(),
              (std::vector<std::string>{"/m/both", "/d/FX", "/d/FX/"}));
    EXPECT_EQ(add_sfx_path("/d/FX", Section::sfx)->size(), 3u);
    EXPECT_EQ(remove_sfx_path("/m/both", Section::sfx),
              (std::vector<std::string>{"/d/FX", "/d/FX/"}));
    EXPECT_EQ(load_config().split_paths.size(), 2u);  // still a music source
    remove_sfx_path("/m/both", Section::music);
    remove_sfx_path("/m/orphan", Section::sfx);
    EXPECT_TRUE(load_config().split_paths.empty());
    EXPECT_EQ(get_sfx_paths(Section::music), std::vector<std::string>{});
    EXPECT_EQ(get_import_dir(Section::music), "/e/Out/Добавленная музыка");
    EXPECT_EQ(get_import_dir(Section::sfx), "/e/Out/Добавленные звуки");
}

}  // namespace
}  // namespace cv::sfx
