// The trim store: its file, the entry rules, and damaged files.
#include "sfx/trims.h"

#include <gtest/gtest.h>

#include "sfx/keys.h"
#include "sfx/test_support.h"

namespace cv::sfx {
namespace {

namespace fs = std::filesystem;
using testing::SfxTest;

class Trims : public SfxTest {
  protected:
    fs::path file() { return state_dir() / "sfx_trims.json"; }
};

TEST_F(Trims, SavedStoreReadsBackAndLeavesOutAbsentParts) {
    EXPECT_TRUE(load_trim_db().items.empty());
    TrimDb db;
    db.folders = {"/s/Hits"};
    db.items["\\s\\a.wav"] = {10, 20, std::string("/e/a.wav"), 0.25, 1.5, 2.0, false};
    db.items["\\s\\b.wav"] = {11, 21, std::nullopt, 0, 0, 3.0, false};
    db.files = {"\\x\\c.wav"};
    ASSERT_TRUE(save_trim_db(db));
    EXPECT_EQ(
        read(file()),
        R"({"folders":["/s/Hits"],"items":{"\\s\\a.wav":{"size":10,"mtime":20,"out":"/e/a.wav",)"
        R"("lead":0.25,"tail":1.5,"dur":2.0},"\\s\\b.wav":{"size":11,"mtime":21,"lead":0.0,)"
        R"("tail":0.0,"dur":3.0}},"files":["\\x\\c.wav"],"off":[]})");
    EXPECT_FALSE(fs::exists(state_dir() / "sfx_trims.json.tmp"));
    auto back = load_trim_db();
    ASSERT_EQ(back.items.size(), 2u);
    EXPECT_EQ(back.items["\\s\\a.wav"].out, "/e/a.wav");
    EXPECT_DOUBLE_EQ(back.items["\\s\\a.wav"].tail, 1.5);
    EXPECT_FALSE(back.items["\\s\\b.wav"].out);
}

TEST_F(Trims, BadEntriesAreDroppedAloneAndTheFileKeptAside) {
    struct Case {
        const char* text;
        size_t items;
        bool damaged;
    };
    const Case cases[] = {
        {R"({"items":{"k":{"size":1,"mtime":2,"out":null}},"other":5})", 1, false},
        {R"({"items":{"k":{"size":1,"mtime":2},"nomtime":{"size":1},"nulllead":{"size":1,"mtime":2,"lead":null}}})",
         1, true},
        {R"({"folders":7})", 0, true},
        {"[]", 0, true},
        {"{} trailing", 0, true},
    };
    for (const auto& c : cases) {
        write(file(), c.text);
        auto db = load_trim_db();
        EXPECT_EQ(db.items.size(), c.items) << c.text;
        EXPECT_EQ(db.damaged, c.damaged) << c.text;
    }
    const std::string damaged =
        R"({"items":{"k":{"size":1,"mtime":2},"bad":{"size":"x","mtime":2}}})";
    write(file(), damaged);
    ASSERT_TRUE(save_trim_db(load_trim_db()));
    EXPECT_EQ(read(state_dir() / "sfx_trims.json.bad"), damaged);
    EXPECT_EQ(load_trim_db().items.size(), 1u);
}

TEST_F(Trims, CopyInUseNeedsACurrentEntry) {
    auto src = dir("s/Hits") / "a.wav";
    auto copy = dir("e") / "a.wav";
    write(src, "source");
    write(copy, "copy");
    set_mtime(src, 1'600'000'000);
    const std::string key = sfx_path_key(src.string());
    TrimDb db;
    db.items[key] = {6, 1'600'000'000, copy.string(), 0.1, 0.2, 1.0, false};
    const std::vector<std::string> folders = {sfx_path_key((home_.path() / "s").string())};

    auto in_use = trim_in_use(db, folders, key, src);
    ASSERT_TRUE(in_use);
    EXPECT_EQ(in_use->path, copy.string());
    db.off = {key};
    db.files = {key};
    EXPECT_FALSE(trim_in_use(db, folders, key, src));  // off wins over files
    db.off.clear();
    EXPECT_TRUE(trim_in_use(db, {}, key, src));  // files alone
    db.files.clear();
    EXPECT_FALSE(trim_in_use(db, {}, key, src));  // neither listed nor inside a folder

    db.items[key].size = 7;
    EXPECT_FALSE(trim_in_use(db, folders, key, src));  // another size
    db.items[key].size = 6;
    fs::remove(copy);
    EXPECT_FALSE(trim_in_use(db, folders, key, src));  // the copy is gone
    db.items[key].out.reset();
    auto no_copy = trim_in_use(db, folders, key, src);
    ASSERT_TRUE(no_copy);
    EXPECT_FALSE(no_copy->path);
}

}  // namespace
}  // namespace cv::sfx
