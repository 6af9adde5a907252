#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "color/color.h"
#include "color/foundation.h"
#include "color/test_support.h"
#include "core/folders.h"

namespace cv::color {
namespace {

using cv::testing::read_text;
using cv::testing::ScopedEnv;
using cv::testing::TempDir;
using cv::testing::write_text;
using test::ColorRig;

const Json kParams = Json::parse(R"({"cdl":{"slope":[1.1,1.0,0.9],"offset":[0,0,0],"sat":1.0}})");

TEST(LutExport, FileNames) {
    struct Case {
        std::string name, file;
    };
    const Case cases[] = {
        {"  Warm look. ", "Warm look.cube"},
        {"Warm .", "Warm .cube"},
        {".dot start", ".dot start.cube"},
        {"a/b:c", "abc.cube"},
        {"", "Corvanta.cube"},
        {" .. / :", "Corvanta.cube"},
        {std::string(100, 'x'), std::string(60, 'x') + ".cube"},
        {std::string(10, ':') + std::string(70, 'y'), std::string(60, 'y') + ".cube"},
        {"Цвет\tA", "ЦветA.cube"},
    };
    for (const auto& c : cases) EXPECT_EQ(lut_file_name(c.name), c.file) << c.name;
}

TEST(LutExport, IntoResolveNeverOverAnExistingLut) {
    ColorRig rig;
    auto first = color_lut_save(kParams, "Look");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["davinci"], true);
    EXPECT_EQ(fs::path((*first)["path"].get<std::string>()),
              rig.lut_dir / "Corvanta Studio/Look.cube");
    EXPECT_EQ(rig.fake.state()["calls"]["RefreshLUTList"], 1);
    auto second = color_lut_save(kParams, "Look");
    ASSERT_TRUE(second);
    EXPECT_EQ(fs::path((*second)["path"].get<std::string>()),
              rig.lut_dir / "Corvanta Studio/Look (2).cube");
    // Resolve not running: the file is still written there.
    rig.fake.stop_process();
    auto closed = color_lut_save(kParams, "Other");
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)["davinci"], true);
}

TEST(LutExport, IntoTheFolderTheUserChose) {
    ColorRig rig;
    auto mine = rig.lut_dir.parent_path() / "my luts";
    fs::create_directories(mine);
    auto saved = color_lut_save(kParams, "Look", mine.string());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(fs::path((*saved)["path"].get<std::string>()), mine / "Look.cube");
    EXPECT_EQ((*saved)["davinci"], false);
    EXPECT_TRUE(fs::is_regular_file(mine / "Look.cube"));
    // A folder inside Resolve's LUT folder is Resolve's: it gets refreshed.
    auto inside = rig.lut_dir / "Mine";
    fs::create_directories(inside);
    auto there = color_lut_save(kParams, "Look", inside.string());
    ASSERT_TRUE(there);
    EXPECT_EQ((*there)["davinci"], true);
    // Gone, relative or a file: said, nothing written.
    for (std::string bad :
         {(mine / "gone").string(), std::string("my luts"), (mine / "Look.cube").string()})
        EXPECT_EQ(color_lut_save(kParams, "Look", bad).error(), "no_dir") << bad;
    EXPECT_EQ(color_lut_default_dir()["path"], (rig.lut_dir / "Corvanta Studio").string());
    EXPECT_EQ(color_lut_default_dir()["davinci"], true);
}

TEST(LutExport, FallsBackToPictures) {
    ColorRig rig;
    fs::remove_all(rig.lut_dir);
    auto saved = color_lut_save(kParams, "Look");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ((*saved)["davinci"], false);
    EXPECT_EQ(fs::path((*saved)["path"].get<std::string>()), pictures_app_dir() / "LUT/Look.cube");
    EXPECT_TRUE(fs::is_regular_file(pictures_app_dir() / "LUT/Look.cube"));
}

Json node_values(double gb0 = 1.02) {
    return Json{{"gb", Json::array({gb0, 1, "x", 0.97})}, {"k", -99.5}, {"o", 0.01}, {"sat", 1.1}};
}

TEST(AdjustmentClip, BadNumbersNeverReachResolve) {
    TempDir dir;
    ScopedEnv env{{"LOCALAPPDATA", dir.path().string()}};
    const Json bad[] = {
        Json(nullptr),
        Json{{"gb", Json::array({1, 1})}, {"k", 1}, {"o", 0}, {"sat", 1}},
        Json{{"gb", Json::array({1, 1, 1, 1})}, {"k", 1}, {"o", 0}, {"sat", 1}},
        Json{{"gb", Json::array({1, 1, 1})}, {"k", 100}, {"o", 0}, {"sat", 1}},
        Json{{"gb", Json::array({1, 1, 1})}, {"k", 1}, {"o", "0"}, {"sat", 1}},
        Json{{"gb", Json::array({1, 1, 1})}, {"k", 1}, {"o", 0}},
    };
    for (const auto& n : bad) {
        auto r = color_adj_add(n, "x");
        ASSERT_FALSE(r) << n.dump();
        EXPECT_EQ(r.error(), "bad") << n.dump();
    }
}

TEST(AdjustmentClip, LeavesAThreeToolCompAtTheEnd) {
    ColorRig rig;
    auto r = color_adj_add(node_values(), std::string("Цвет · A\t\n") + std::string(80, 'z'));
    ASSERT_TRUE(r) << r.error();
    // The API renames no timeline item: the clip keeps Resolve's name.
    EXPECT_EQ((*r)["name"], "Adjustment Clip");
    EXPECT_EQ((*r)["track"], "1");
    EXPECT_EQ((*r)["start"], std::to_string(86400 + 240));
    Json tl = rig.fake.state()["project"]["timelines"][0];
    EXPECT_EQ(tl["tc"], "01:00:00:00");  // the playhead is back
    const Json& items = tl["video"][0]["items"];
    ASSERT_EQ(items.size(), 2u);
    const Json& adj = items[1];
    EXPECT_EQ(adj["generator"], "Adjustment Clip");
    EXPECT_EQ(adj["color"], "Purple");
    const Json& tools = adj["comps"][0]["tools"];
    EXPECT_EQ(tools["Balance"]["inputs"]["NumberIn1"], 1.02);
    EXPECT_EQ(tools["Balance"]["inputs"]["NumberIn3"], 0.97);
    EXPECT_EQ(tools["Light"]["inputs"]["NumberIn1"], -99.5);
    EXPECT_EQ(tools["Light"]["expressions"]["NumberIn3"], "Balance.NumberIn4");
    EXPECT_EQ(tools["Saturation"]["expressions"]["NumberIn2"], "Balance.NumberIn4");
    EXPECT_EQ(tools["Saturation"]["inputs"]["NumberIn1"], 1.1);
    EXPECT_EQ(tools["Balance"]["links"]["Image1"]["tool"], "MediaIn1");
    EXPECT_EQ(tools["Light"]["links"]["Image1"]["tool"], "Balance");
    EXPECT_EQ(tools["Saturation"]["links"]["Image1"]["tool"], "Light");
    EXPECT_EQ(tools["MediaOut1"]["links"]["Input"]["tool"], "Saturation");
}

TEST(AdjustmentClip, AFailureTakesItsClipOutAgain) {
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        std::string error;
    };
    const Case cases[] = {
        {"drop-frame", [](Json& s) { s["project"]["timelines"][0]["tc"] = "01:00:00;00"; },
         "dropframe"},
        {"landed early", [](Json& s) { s["limits"]["insert_early"] = true; }, "insert"},
        {"refused", [](Json& s) { s["limits"]["refuse_insert"] = true; }, "insert"},
        {"no comp", [](Json& s) { s["limits"]["no_fusion"] = true; }, "fusion"},
        {"no media out", [](Json& s) { s["limits"]["no_media_out"] = true; }, "fusion"},
        {"inputs without expressions", [](Json& s) { s["limits"]["no_expressions"] = true; },
         "fusion"},
        {"expression refused", [](Json& s) { s["limits"]["refuse_expression"] = true; }, "fusion"},
        {"links refused", [](Json& s) { s["limits"]["refuse_connect"] = true; }, "fusion"},
        {"no project", [](Json& s) { s.erase("project"); }, "noproject"},
    };
    for (const auto& c : cases) {
        ColorRig rig;
        rig.edit(c.change);
        std::string tc_before =
            c.error == "noproject"
                ? ""
                : rig.fake.state()["project"]["timelines"][0]["tc"].get<std::string>();
        auto r = color_adj_add(node_values(), "x");
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        if (c.error == "noproject") continue;
        Json tl = rig.fake.state()["project"]["timelines"][0];
        EXPECT_EQ(tl["video"][0]["items"].size(), 1u) << c.what;
        EXPECT_EQ(tl["tc"], tc_before) << c.what;
    }
}

TEST(ColorMacro, InstallsTheSettingFile) {
    TempDir dir;
    ScopedEnv env{{"APPDATA", (dir / "appdata").string()},
                  {"CV_RESOLVE_USER_DIR", (dir / "resolve").string()}};
    const std::string macro = "\n\n  { Tools = { CorvantaColor = MacroOperator { } } }";
    struct Case {
        std::string name, file, shown;
    };
    const Case cases[] = {
        {"Warm / Look. ", "Warm  Look.setting", "Warm  Look"},
        {"::**", "Цвет.setting", "Цвет"},
        {"x.setting", "x.setting.setting", "x"},
        {std::string(100, 'a'), std::string(70, 'a') + ".setting", std::string(70, 'a')},
    };
    for (const auto& c : cases) {
        auto r = color_fx_install(macro, c.name);
        ASSERT_TRUE(r) << r.error();
        fs::path folder = dir / "resolve/Fusion/Templates/Edit/Effects/Corvanta Color";
        EXPECT_EQ(fs::path((*r)["path"].get<std::string>()), folder / c.file);
        EXPECT_EQ(fs::path((*r)["dir"].get<std::string>()), folder);
        EXPECT_EQ((*r)["name"], c.shown);
        EXPECT_EQ(read_text(folder / c.file), macro);
    }
    std::string big = "{CorvantaColor = MacroOperator" + std::string(262144 - 31, ' ') + "}";
    ASSERT_EQ(big.size(), 262144u);
    EXPECT_TRUE(color_fx_install(big, "big"));
    for (const std::string& bad : {big + " ", std::string("[CorvantaColor = MacroOperator]"),
                                   std::string("{ Tools = {} }"), std::string("   ")}) {
        auto r = color_fx_install(bad, "x");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "bad");
    }
}

void sparse_file(const fs::path& p, uint64_t size, time_t when) {
    { std::ofstream f(p); }
    fs::resize_file(p, size);
    struct utimbuf t {
        when, when
    };
    ::utime(p.c_str(), &t);
}

TEST(WorkTrim, OldestGoFirstAboveTheLimit) {
    constexpr uint64_t MiB = 1024 * 1024;
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, time_t>> files;  // size, time
        std::vector<bool> kept;
    };
    const Case cases[] = {
        {"exactly 512 MiB", {{256 * MiB, 1}, {256 * MiB, 2}}, {true, true}},
        {"one byte more", {{256 * MiB, 1}, {256 * MiB + 1, 2}}, {false, true}},
        {"oldest 300 of 600",
         {{300 * MiB, 1}, {150 * MiB, 2}, {150 * MiB, 3}},
         {false, true, true}},
        {"down to 384",
         {{100 * MiB, 1}, {100 * MiB, 2}, {100 * MiB, 3}, {300 * MiB, 4}},
         {false, false, false, true}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ScopedEnv env{{"LOCALAPPDATA", dir.path().string()}};
        fs::path work = *color_work_dir("work");
        for (size_t i = 0; i < c.files.size(); ++i)
            sparse_file(work / ("f" + std::to_string(i)), c.files[i].first, c.files[i].second);
        write_text(*color_work_dir("") / "journal.json", "{}");
        color_work_trim();
        for (size_t i = 0; i < c.files.size(); ++i)
            EXPECT_EQ(fs::exists(work / ("f" + std::to_string(i))), c.kept[i])
                << c.what << " " << i;
        EXPECT_TRUE(fs::exists(*color_work_dir("") / "journal.json"));
    }
}

TEST(WorkTrim, FoldersCountTheirFilesAndLinksAreNotFollowed) {
    constexpr uint64_t MiB = 1024 * 1024;
    TempDir dir, outside;
    ScopedEnv env{{"LOCALAPPDATA", dir.path().string()}};
    fs::path work = *color_work_dir("work");
    fs::create_directories(work / "old/deep");
    sparse_file(work / "old/a", 300 * MiB, 5);
    sparse_file(work / "old/deep/b", 900 * MiB, 5);  // not counted
    sparse_file(outside / "keep", 10, 5);
    fs::create_directory_symlink(outside.path(), work / "link");
    sparse_file(work / "new", 250 * MiB, 50);
    struct utimbuf t {
        1, 1
    };
    ::utime((work / "old").c_str(), &t);
    struct timespec ts[2] = {{1, 0}, {1, 0}};
    ::utimensat(AT_FDCWD, (work / "link").c_str(), ts, AT_SYMLINK_NOFOLLOW);
    color_work_trim();
    EXPECT_FALSE(fs::exists(work / "old"));
    EXPECT_TRUE(fs::exists(work / "new"));
    EXPECT_TRUE(fs::exists(outside / "keep"));
}

}  // namespace
}  // namespace cv::color
