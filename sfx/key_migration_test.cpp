// Sounds whose names differ only in letter case are two sounds in every
// store, and stores of earlier builds (lower-cased keys) move to the files
// that exist, never silently to one of two.
#include "sfx/key_migration.h"

#include <algorithm>
#include <map>
#include <set>

#include "sfx/keys.h"
#include "sfx/library.h"
#include "sfx/metadata.h"
#include "sfx/stats.h"
#include "sfx/test_support.h"
#include "sfx/trim_commands.h"
#include "sfx/trims.h"

namespace cv::sfx {
namespace {

namespace fs = std::filesystem;
using testing::make_sound;
using testing::SfxTest;

// Half a second of silence, then a tone of `hz`.
std::string late_tone(int hz) {
    return "aevalsrc='if(gt(t,0.5),0.5*sin(2*PI*" + std::to_string(hz) + "*t),0)':s=8000:d=1.5";
}

class SoundKeys : public SfxTest {
  protected:
    void SetUp() override {
        SfxTest::SetUp();
        lib_ = dir("lib");
        update_config([&](Config& c) {
            c.sfx_paths = {lib_.string()};
            c.sfx_cloud_sfx = false;
            c.sfx_cloud_lib = false;
            c.export_path = dir("exports").string();
        });
    }
    // A.wav (440 Hz) and a.wav (880 Hz): the same size and time.
    void make_twins() {
        make_sound(lib_ / "A.wav", late_tone(440));
        make_sound(lib_ / "a.wav", late_tone(880));
        set_mtime(lib_ / "A.wav", 1'700'000'000);
        set_mtime(lib_ / "a.wav", 1'700'000'000);
        ASSERT_EQ(fs::file_size(lib_ / "A.wav"), fs::file_size(lib_ / "a.wav"));
    }
    Json stored(const std::string& name) {
        auto v = json::parse(read(state_dir() / name));
        return v ? *v : Json();
    }
    fs::path lib_;
};

TEST_F(SoundKeys, TwoNamesThatDifferInCaseKeepTrimsAndUsageOfTheirOwn) {
    make_twins();
    auto upper = trim_sfx_file((lib_ / "A.wav").string());
    auto lower = trim_sfx_file((lib_ / "a.wav").string());
    ASSERT_TRUE(upper) << upper.error();
    ASSERT_TRUE(lower) << lower.error();
    ASSERT_TRUE(upper->path && lower->path);
    EXPECT_NE(*upper->path, *lower->path);
    // Each copy is cut from its own sound.
    EXPECT_NE(read(*upper->path), read(*lower->path));
    EXPECT_EQ(stored("sfx_trims.json")["items"].size(), 2u);

    log_sfx_event("A.wav", "drag", std::nullopt, std::nullopt);
    auto rows = scan_sfx_library(Section::sfx, false);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& r : rows) {
        EXPECT_EQ(r.score > 0, r.rel == "A.wav") << r.rel;
        ASSERT_TRUE(r.trim) << r.rel;
        EXPECT_EQ(r.trim->path, r.rel == "A.wav" ? upper->path : lower->path);
    }
    // Stores written now are not moved again at the next start.
    EXPECT_EQ(stored(kSoundKeysFile)["keys"], "exact");
    EXPECT_FALSE(stored(kSoundKeysFile).contains("folded"));
}

TEST_F(SoundKeys, StoredLowerCasedKeysMoveToTheFileThatExists) {
    make_twins();
    make_sound(lib_ / "Hits" / "Boom.wav", late_tone(440));
    const std::string boom = sfx_path_key((lib_ / "Hits" / "Boom.wav").string());
    const std::string twin = sfx_path_key((lib_ / "a.wav").string());
    // What an earlier build left: every key lower-cased, no mark.
    write(state_dir() / "sfx_stats.json",
          R"({"stats":{"hits/boom.wav":{"score":5,"last_used":10,"type":"sound"},)"
          R"("a.wav":{"score":7,"last_used":20,"type":"sound"},)"
          R"("away/gone.wav":{"score":1,"last_used":30,"type":"sound"},)"
          R"("glow":{"score":2,"last_used":40,"type":"effect"}}})");
    write(state_dir() / "sfx_data_v2.json",
          R"({"folders":[{"name":"Избранное","color":"#fff","icon":""}],"tags":[],)"
          R"("folder_associations":{"hits/boom.wav":["Избранное"],"a.wav":["Избранное"]},)"
          R"("tag_associations":{},"kind_hidden":[],"kind_overrides":{"hits/boom.wav":"impact"},)"
          R"("disk_covers":{}})");
    Json trims = {{"folders", Json::array()},
                  {"items",
                   {{folded_key(boom), {{"size", 1}, {"mtime", 2}}},
                    {folded_key(twin), {{"size", 3}, {"mtime", 4}}}}},
                  {"files", {folded_key(boom), folded_key(twin)}},
                  {"off", Json::array()}};
    write(state_dir() / "sfx_trims.json", trims.dump());

    // The log goes to standard output.
    ::testing::internal::CaptureStdout();
    const SfxMetadata meta = load_sfx_metadata(Section::sfx);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(meta.folder_associations,
              (std::map<std::string, std::vector<std::string>>{{"Hits/Boom.wav", {"Избранное"}}}));
    EXPECT_EQ(meta.kind_overrides,
              (std::map<std::string, std::string>{{"Hits/Boom.wav", "impact"}}));

    const SfxStatsDB stats = load_sfx_stats();
    std::vector<std::string> keys;
    for (const auto& [k, e] : stats.stats) keys.push_back(k);
    // The sound that is not here and the effect keep their keys; "a.wav"
    // stood for two files and goes to neither.
    EXPECT_EQ(keys, (std::vector<std::string>{"Hits/Boom.wav", "away/gone.wav", "glow"}));

    const TrimDb db = load_trim_db();
    EXPECT_EQ(db.items.size(), 1u);
    EXPECT_TRUE(db.items.contains(boom));
    EXPECT_EQ(db.files, std::vector<std::string>{boom});

    // The entries that went to neither are kept, and the log says so.
    const Json mark = stored(kSoundKeysFile);
    EXPECT_EQ(mark["keys"], "exact");
    std::set<std::string> folded;
    for (const auto& f : mark["folded"]) {
        folded.insert(f["store"].get<std::string>() + " " + f["part"].get<std::string>());
        EXPECT_EQ(f["files"].size(), 2u) << f.dump();
    }
    EXPECT_EQ(folded,
              (std::set<std::string>{"sfx_data_v2.json folder_associations", "sfx_stats.json stats",
                                     "sfx_trims.json items", "sfx_trims.json files"}));
    for (const auto& f : mark["folded"]) {
        if (f["store"] == "sfx_stats.json") {
            EXPECT_EQ(f["value"]["score"], 7);
        }
    }
    size_t said = 0;
    for (size_t at = log.find("\"a.wav\" of "); at != std::string::npos;
         at = log.find("\"a.wav\" of ", at + 1))
        ++said;
    EXPECT_EQ(said, 2u) << log;
    EXPECT_NE(log.find("given to neither, kept in sfx_keys.json"), std::string::npos) << log;

    // Moved once: a later load leaves the stores as they are.
    write(state_dir() / "sfx_stats.json",
          R"({"stats":{"a.wav":{"score":1,"last_used":1,"type":"sound"}}})");
    EXPECT_TRUE(load_sfx_stats().stats.contains("a.wav"));
}

// A source away at the first start of this version (its drive unplugged,
// its folder moved) is not done: its keys move at the first load that can
// read it, and until then the mark says it waits.
TEST_F(SoundKeys, ASourceAwayAtTheFirstStartHasItsKeysMovedOnceItIsRead) {
    make_sound(lib_ / "Boom" / "Kick.wav", late_tone(440));
    write(state_dir() / "sfx_data_v2.json", R"({"tag_associations":{"boom/kick.wav":["Удар"]}})");
    const fs::path away = lib_.parent_path() / "away";
    fs::rename(lib_, away);
    using Tags = std::map<std::string, std::vector<std::string>>;
    EXPECT_EQ(load_sfx_metadata(Section::sfx).tag_associations,
              (Tags{{"boom/kick.wav", {"Удар"}}}));
    EXPECT_EQ(stored(kSoundKeysFile)["pending"], Json::array({lib_.string()}));

    fs::rename(away, lib_);
    EXPECT_EQ(load_sfx_metadata(Section::sfx).tag_associations,
              (Tags{{"Boom/Kick.wav", {"Удар"}}}));
    EXPECT_FALSE(stored(kSoundKeysFile).contains("pending"));
    EXPECT_EQ(stored(kSoundKeysFile)["keys"], "exact");
}

// The keys the first move gave to a source that was there, and those the
// user made since, stay with its sounds when a source away then comes back
// with a sound whose name differs only in letter case.
TEST_F(SoundKeys, ASourceThatComesBackLaterTakesNoKeyOfASourceDoneBefore) {
    const fs::path other = dir("other");
    update_config([&](Config& c) { c.sfx_paths = {lib_.string(), other.string()}; });
    make_sound(lib_ / "boom" / "kick.wav", late_tone(440));
    make_sound(other / "Boom" / "Kick.wav", late_tone(880));
    write(state_dir() / "sfx_data_v2.json", R"({"tag_associations":{"boom/kick.wav":["Удар"]}})");
    const fs::path away = other.parent_path() / "other_away";
    fs::rename(other, away);
    using Tags = std::map<std::string, std::vector<std::string>>;
    EXPECT_EQ(load_sfx_metadata(Section::sfx).tag_associations,
              (Tags{{"boom/kick.wav", {"Удар"}}}));
    ASSERT_EQ(stored(kSoundKeysFile)["pending"], Json::array({other.string()}));
    ASSERT_EQ(scan_sfx_library(Section::sfx, false).size(), 1u);

    fs::rename(away, other);
    EXPECT_EQ(load_sfx_metadata(Section::sfx).tag_associations,
              (Tags{{"boom/kick.wav", {"Удар"}}}));
    EXPECT_FALSE(stored(kSoundKeysFile).contains("pending"));
}

// A "\" is a character of a name on this machine: "x/y.wav" and a file
// named "x\y.wav" keep trims of their own, each cut from its own sound.
TEST_F(SoundKeys, ABackslashInANameIsNoFolder) {
    make_sound(lib_ / "x" / "y.wav", late_tone(440));
    make_sound(lib_ / "x\\y.wav", late_tone(880));
    auto in_folder = trim_sfx_file((lib_ / "x" / "y.wav").string());
    auto slashed = trim_sfx_file((lib_ / "x\\y.wav").string());
    ASSERT_TRUE(in_folder) << in_folder.error();
    ASSERT_TRUE(slashed) << slashed.error();
    ASSERT_TRUE(in_folder->path && slashed->path);
    EXPECT_NE(*in_folder->path, *slashed->path);
    EXPECT_NE(read(*in_folder->path), read(*slashed->path));
    EXPECT_EQ(stored("sfx_trims.json")["items"].size(), 2u);
    std::map<std::string, bool> trimmed;
    for (const auto& r : scan_sfx_library(Section::sfx, false))
        trimmed[r.rel] = r.trim && r.trim->path;
    EXPECT_EQ(trimmed, (std::map<std::string, bool>{{"x/y.wav", true}, {"x\\y.wav", true}}));
}

// Path keys that earlier builds stored with "\" between folders take "/"
// at the first load, once.
TEST_F(SoundKeys, StoredPathKeysWithBackslashesTakeSlashes) {
    make_sound(lib_ / "Hits" / "Boom.wav", late_tone(440));
    const std::string boom = sfx_path_key((lib_ / "Hits" / "Boom.wav").string());
    std::string old = boom;
    std::replace(old.begin(), old.end(), '/', '\\');
    write(state_dir() / kSoundKeysFile, R"({"keys":"exact"})");
    write(state_dir() / "sfx_trims.json", Json{{"folders", Json::array()},
                                               {"items", {{old, {{"size", 1}, {"mtime", 2}}}}},
                                               {"files", {old}},
                                               {"off", Json::array()}}
                                              .dump());
    const TrimDb db = load_trim_db();
    EXPECT_TRUE(db.items.contains(boom));
    EXPECT_EQ(db.files, std::vector<std::string>{boom});
    EXPECT_EQ(stored(kSoundKeysFile)["sep"], "/");
}

}  // namespace
}  // namespace cv::sfx
