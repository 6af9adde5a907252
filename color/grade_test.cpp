#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "color/color.h"
#include "color/foundation.h"
#include "color/journal.h"
#include "color/test_support.h"
#include "core/folders.h"
#include "platform/process.h"
#include "resolve/fuscript_once.h"

namespace cv::color {
namespace {

using test::ColorRig;

Json node1(const ColorRig& rig) {
    return rig.item()["nodes"][0];
}

Json analysis_params(const Json& analysis) {
    Json params = analysis["fix"];
    return params;
}

TEST(ColorGrade, GrabAnalyseApplyUndo) {
    ColorRig rig;
    auto grab = color_grab();
    ASSERT_TRUE(grab) << grab.error();
    EXPECT_EQ((*grab)["canApply"], true);
    EXPECT_TRUE((*grab)["why"].is_null());
    EXPECT_EQ((*grab)["undone"], false);
    EXPECT_EQ((*grab)["info"]["clipId"], "clip-A");
    EXPECT_EQ((*grab)["info"]["nodes"], "1");
    std::string still = (*grab)["path"];
    ASSERT_TRUE(fs::is_regular_file(still));

    AnalyzeArgs a;
    a.path = still;
    auto analysis = color_analyze_task(a);
    ASSERT_TRUE(analysis) << analysis.error();
    EXPECT_EQ((*analysis)["srcPath"], still);
    // The slopes undo the cast: every channel of a grey lands near the same value.
    const Json& slope = (*analysis)["fix"]["cdl"]["slope"];
    double out[3];
    for (int c = 0; c < 3; ++c) out[c] = 0.5 * test::kCast[c] * slope[c].get<double>();
    EXPECT_LT(std::fabs(out[0] - out[2]), 0.02) << slope.dump();
    EXPECT_LT(std::fabs(out[1] - out[2]), 0.02) << slope.dump();
    EXPECT_LT(slope[0].get<double>(), slope[2].get<double>());
    EXPECT_EQ((*analysis)["plots"]["hist"]["y"].size(), 64u);

    Json params = analysis_params(*analysis);
    auto applied = apply_color_fix(*grab, params);
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ((*applied)["mode"], "cdl");
    EXPECT_LE((*applied)["diff"].get<double>(), 0.01);
    EXPECT_EQ(node1(rig)["cdl"]["slope"], cdl_triplet(params["cdl"], "slope").value());
    EXPECT_EQ(node1(rig)["cdl"]["power"], "1 1 1");
    auto journal = read_color_journal();
    ASSERT_TRUE(journal);
    EXPECT_EQ((*journal)["clipId"], "clip-A");
    EXPECT_EQ((*journal)["node"], "1");
    EXPECT_EQ((*journal)["mode"], "cdl");
    EXPECT_EQ((*journal)["params"], params);
    EXPECT_TRUE(color_state()["applied"].is_object());
    EXPECT_EQ(color_state()["engine"], true);

    auto undone = color_undo();
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(json::dump(*undone), R"({"ok":true,"clip":"A.mov"})");
    EXPECT_EQ(node1(rig)["cdl"]["slope"], "1 1 1");
    EXPECT_EQ(node1(rig)["cdl"]["offset"], "0 0 0");
    auto again = color_undo();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "nothing");
    // The node reset to neutral is on the clean list, so the next grade
    // may put a CDL there although it lists tools.
    auto regrab = color_grab();
    ASSERT_TRUE(regrab);
    EXPECT_EQ(choose_color_mode((*regrab)["info"]).force, true);
    EXPECT_TRUE(color_state()["applied"].is_null());
}

TEST(ColorGrade, MismatchRollsBack) {
    ColorRig rig;
    auto grab = color_grab();
    ASSERT_TRUE(grab) << grab.error();
    rig.edit([](Json& s) { s["limits"]["still_skew"] = 0.2; });
    Json params = Json::parse(R"({"cdl":{"slope":[0.9,1.0,1.2],"offset":[0,0,0],"sat":1.0}})");
    auto applied = apply_color_fix(*grab, params);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), "mismatch");
    EXPECT_EQ(node1(rig)["cdl"]["slope"], "1 1 1");
    EXPECT_FALSE(read_color_journal());
    ASSERT_EQ(read_clean_list().size(), 1u);
    EXPECT_EQ(json::dump(read_clean_list()[0]), R"({"clip":"clip-A","node":"1"})");
    for (const auto& e : fs::directory_iterator(*color_work_dir("work")))
        EXPECT_EQ(e.path().filename().string().rfind("dv_", 0), 0u) << e.path();
}

void lay_tools_on_node1(ColorRig& rig) {
    rig.edit([](Json& s) {
        s["project"]["timelines"][0]["video"][0]["items"][0]["nodes"][0]["tools"] =
            Json::array({"Curves"});
    });
}

// Taking a LUT off relies on SetLUT(n, ""), which the API does not promise:
// where Resolve refuses it, undo says the LUT stayed and keeps it journalled.
TEST(ColorGrade, LutModeAndItsUndo) {
    for (bool takes_empty : {true, false}) {
        SCOPED_TRACE(takes_empty ? "Resolve takes the empty path" : "Resolve refuses it");
        ColorRig rig;
        lay_tools_on_node1(rig);
        if (takes_empty) rig.edit([](Json& s) { s["limits"]["accept_empty_lut"] = true; });
        auto grab = color_grab();
        ASSERT_TRUE(grab) << grab.error();
        Json params = Json::parse(R"({"cdl":{"slope":[1.0,1.0,1.0],"offset":[0,0,0],"sat":1.0}})");
        auto applied = apply_color_fix(*grab, params);
        // The mock grades stills by CDL only, so a LUT of the identity matches.
        ASSERT_TRUE(applied) << applied.error();
        EXPECT_EQ((*applied)["mode"], "lut");
        std::string lut = node1(rig)["lut"];
        ASSERT_EQ(lut.rfind("Corvanta Studio/Studio fix ", 0), 0u);
        EXPECT_TRUE(fs::is_regular_file(rig.lut_dir / lut));
        EXPECT_GE(rig.fake.state()["calls"]["RefreshLUTList"].get<int>(), 1);
        auto undone = color_undo();
        if (takes_empty) {
            ASSERT_TRUE(undone) << undone.error();
            EXPECT_EQ(node1(rig)["lut"], "");
            EXPECT_FALSE(fs::exists(rig.lut_dir / lut));
            EXPECT_FALSE(read_color_journal());
        } else {
            ASSERT_FALSE(undone);
            EXPECT_EQ(undone.error(), "lut_stuck");
            EXPECT_EQ(node1(rig)["lut"], lut);
            EXPECT_TRUE(fs::is_regular_file(rig.lut_dir / lut)) << "the clip still uses it";
            EXPECT_TRUE(read_color_journal());
        }
    }
}

// A failed check whose grade cannot be taken off says so and keeps it
// journalled, rather than claiming it was taken back.
TEST(ColorGrade, MismatchThatCannotBeTakenBack) {
    ColorRig rig;
    lay_tools_on_node1(rig);
    auto grab = color_grab();
    ASSERT_TRUE(grab) << grab.error();
    rig.edit([](Json& s) { s["limits"]["still_skew"] = 0.2; });
    Json params = Json::parse(R"({"cdl":{"slope":[0.9,1.0,1.2],"offset":[0,0,0],"sat":1.0}})");
    auto applied = apply_color_fix(*grab, params);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), "mismatch_kept");
    std::string lut = node1(rig)["lut"];
    EXPECT_EQ(lut.rfind("Corvanta Studio/Studio fix ", 0), 0u) << lut;
    auto journal = read_color_journal();
    ASSERT_TRUE(journal);
    EXPECT_EQ((*journal)["lut"], lut);
    EXPECT_TRUE(fs::is_regular_file(rig.lut_dir / lut));
}

// Undo and re-grab take only the program's own grade off, on its node.
TEST(ColorGrade, UndoLeavesAChangedNodeAlone) {
    ColorRig rig;
    auto grab = color_grab();
    ASSERT_TRUE(grab) << grab.error();
    Json params = Json::parse(R"({"cdl":{"slope":[1.0,1.0,1.0],"offset":[0,0,0],"sat":1.0}})");
    ASSERT_TRUE(apply_color_fix(*grab, params));
    rig.edit([](Json& s) {
        s["project"]["timelines"][0]["video"][0]["items"][0]["nodes"][0]["lut"] = "mine.cube";
    });
    auto undone = color_undo();
    ASSERT_FALSE(undone);
    EXPECT_EQ(undone.error(), "changed");
    EXPECT_EQ(node1(rig)["lut"], "mine.cube");
    EXPECT_TRUE(read_color_journal());
    auto regrab = color_grab();
    ASSERT_TRUE(regrab);
    EXPECT_EQ((*regrab)["undone"], false);
    EXPECT_TRUE(read_color_journal());
}

TEST(ColorGrade, ReGrabTakesTheLastGradeOff) {
    ColorRig rig;
    auto grab = color_grab();
    ASSERT_TRUE(grab) << grab.error();
    Json params = Json::parse(R"({"cdl":{"slope":[1.0,1.0,1.0],"offset":[0,0,0],"sat":1.0}})");
    ASSERT_TRUE(apply_color_fix(*grab, params));
    auto regrab = color_grab();
    ASSERT_TRUE(regrab);
    EXPECT_EQ((*regrab)["undone"], true);
    EXPECT_FALSE(read_color_journal());
}

TEST(ColorGrade, ResolveSideFailures) {
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        std::string grab_error;
    };
    const Case cases[] = {
        {"no project", [](Json& s) { s.erase("project"); }, "noproject"},
        {"rendering", [](Json& s) { s["project"]["render"]["rendering"] = Json::array({true}); },
         "rendering"},
        {"no timeline", [](Json& s) { s["project"].erase("current_timeline"); }, "notimeline"},
        {"still export fails", [](Json& s) { s["limits"]["still_fails"] = true; }, "page color"},
    };
    for (const auto& c : cases) {
        ColorRig rig;
        rig.edit(c.change);
        auto grab = color_grab();
        ASSERT_FALSE(grab) << c.what;
        EXPECT_EQ(grab.error(), c.grab_error) << c.what;
    }
    ColorRig rig;
    rig.fake.stop_process();
    auto closed = color_grab();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "closed");
}

TEST(ColorGrade, NoClipUnderThePlayhead) {
    ColorRig rig;
    rig.edit([](Json& s) { s["project"]["timelines"][0]["playhead"] = 99999; });
    auto grab = color_grab();
    ASSERT_TRUE(grab) << grab.error();
    EXPECT_EQ((*grab)["why"], "noclip");
    EXPECT_EQ((*grab)["canApply"], false);
    EXPECT_FALSE((*grab)["info"].contains("clipId"));
}

TEST(ColorGrade, ApplyRefusesBeforeTouchingTheClip) {
    ColorRig rig;
    auto grab = color_grab();
    ASSERT_TRUE(grab) << grab.error();
    Json good = Json::parse(R"({"cdl":{"slope":[1,"x",1,1],"offset":[0,0,0],"sat":4}})");
    struct Case {
        const char* what;
        Json grab, params;
        std::string error;
    };
    Json moved_still = *grab;
    moved_still["path"] = rig.fake.root.string();  // a folder
    const Case cases[] = {
        {"still is a folder", moved_still, good, "moved"},
        {"sat above 4", *grab,
         Json::parse(R"({"cdl":{"slope":[1,1,1],"offset":[0,0,0],"sat":4.0000001}})"), "unknown"},
        {"sat as text", *grab,
         Json::parse(R"({"cdl":{"slope":[1,1,1],"offset":[0,0,0],"sat":"1"}})"), "unknown"},
        {"four slopes", *grab,
         Json::parse(R"({"cdl":{"slope":[1,1,1,1],"offset":[0,0,0],"sat":1}})"), "unknown"},
        {"no cdl", *grab, Json::object(), "unknown"},
    };
    for (const auto& c : cases) {
        auto r = apply_color_fix(c.grab, c.params);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
    {
        cv::testing::ScopedEnv no_engine{{"CV_COLOR_PY", "/nonexistent"}};
        auto r = apply_color_fix(*grab, good);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "no_engine");
    }
    rig.edit([](Json& s) { s["project"]["timelines"][0]["video"][0]["items"][0]["id"] = "other"; });
    auto moved = apply_color_fix(*grab, good);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "moved");
    EXPECT_FALSE(rig.fake.state()["calls"].contains("SetCDL"));
    EXPECT_FALSE(read_color_journal());
}

TEST(ColorGrade, ModeChoice) {
    cv::testing::TempDir dir;
    cv::testing::ScopedEnv env{{"LOCALAPPDATA", dir.path().string()}};
    record_clean_node("c", "2");
    auto info = [](const char* tools, const char* names, const char* nodes) {
        return Json{
            {"clipId", "c"}, {"lastTools", tools}, {"lastToolNames", names}, {"nodes", nodes}};
    };
    struct Case {
        Json info;
        bool cdl, force;
    };
    const Case cases[] = {
        {Json(nullptr), true, false},
        {info("", "Curves", "2"), true, false},
        {info("0", "Curves", "2"), true, false},
        {info("x", "Curves", "2"), true, false},
        {info("2", "Primary Balance|Saturation, Hue & Lum Mix", "2"), true, true},
        {info("2", "Primary Balance||", "2"), true, true},
        {info("2", "Primary Balance|Saturation, Hue & Lum Mix", "3"), false, false},
        {info("1", "Curves", "2"), false, false},
    };
    for (const auto& c : cases) {
        auto m = choose_color_mode(c.info);
        EXPECT_EQ(m.cdl, c.cdl) << c.info.dump();
        EXPECT_EQ(m.force, c.force) << c.info.dump();
    }
}

TEST(ColorAnalyze, SourceChecks) {
    cv::testing::TempDir dir;
    cv::testing::write_text(dir / "SHOT.PNG", "x");
    cv::testing::write_text(dir / "a.gif", "x");
    fs::create_directories(dir / "x.png");
    { std::ofstream big(dir / "big.png"); }
    fs::resize_file(dir / "big.png", 419430401);
    EXPECT_TRUE(check_analysis_source((dir / "SHOT.PNG").string()));
    for (const char* bad : {"a.gif", "x.png", "big.png", "missing.png", ".png"}) {
        auto r = check_analysis_source((dir / bad).string());
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "read");
    }
}

TEST(ColorAnalyze, MarksReachTheEngine) {
    cv::testing::TempDir dir;
    cv::testing::write_text(dir / "engine.sh",
                            "for a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
                            "while [ \"$1\" != --out ]; do shift; done; echo "
                            "'{\"srcPath\":\"x\",\"a\":1}' > \"$2\"; echo OK\n");
    cv::testing::ScopedEnv env{{"CV_COLOR_PY", "/bin/sh"},
                               {"CV_COLOR_SCRIPT", (dir / "engine.sh").string()},
                               {"LOCALAPPDATA", dir.path().string()}};
    AnalyzeArgs a;
    a.path = "--out.png";  // read as a file, never as an option
    a.pick_neutral = std::vector<double>{0, 1};
    a.pick_skin = std::vector<double>{0.5, 1.5};
    a.drop_neutral = std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    auto r = color_analyze_task(a);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json::dump(*r), R"({"srcPath":"--out.png","a":1})");
    std::string args = cv::testing::read_text(dir / "args");
    EXPECT_EQ(
        args.rfind("analyze\n" + (fs::current_path() / "--out.png").string() + "\n--out\n", 0), 0u)
        << args;
    EXPECT_NE(args.find("--pick-neutral\n0.00000,1.00000\n"), std::string::npos) << args;
    EXPECT_EQ(args.find("--pick-skin"), std::string::npos);
    EXPECT_NE(args.find("--drop-neutral\n8\n"), std::string::npos);
    EXPECT_EQ(args.find("--drop-neutral\n9\n"), std::string::npos);
}

TEST(ColorGrade, ResolveThatNeverAnswers) {
    ColorRig rig;
    cv::testing::ScopedEnv hang{{"CV_MOCK_RESOLVE_MODE", "hang"}};
    resolve::set_fuscript_time_limit_for_tests(std::chrono::milliseconds(800));
    auto grab = color_grab();
    resolve::set_fuscript_time_limit_for_tests(std::chrono::seconds(15));
    ASSERT_FALSE(grab);
    EXPECT_EQ(grab.error(), "timeout");
}

TEST(ColorAnalyze, EngineRefusals) {
    cv::testing::TempDir dir;
    cv::testing::ScopedEnv env{{"LOCALAPPDATA", dir.path().string()}};
    test::make_frame(dir / "small.png", 320, 200, test::kCast);
    test::make_frame(dir / "frame.png", 480, 270, test::kCast);
    cv::testing::write_text(dir / "broken.png", "not a picture");
    // Opened by the engine itself, a named pipe must not hold it.
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    struct Case {
        const char* file;
        std::optional<std::vector<double>> pick;
        std::string error;
    };
    const Case cases[] = {
        {"small.png", std::nullopt, "small"},
        {"broken.png", std::nullopt, "read"},
        {"pipe.png", std::nullopt, "read"},
        // The blue patch is no neutral surface.
        {"frame.png", std::vector<double>{0.82, 0.2}, "pick_not_neutral"},
    };
    for (const auto& c : cases) {
        AnalyzeArgs a;
        a.path = (dir / c.file).string();
        a.pick_neutral = c.pick;
        auto r = color_analyze_task(a);
        ASSERT_FALSE(r) << c.file;
        EXPECT_EQ(r.error(), c.error) << c.file;
    }
    AnalyzeArgs grey;
    grey.path = (dir / "frame.png").string();
    grey.pick_neutral = std::vector<double>{0.9, 0.9};  // the brightest grey step
    auto r = color_analyze_task(grey);
    ASSERT_TRUE(r) << r.error();
    const Json& g = (*r)["fix"]["gains"];
    EXPECT_LT(std::fabs(g[0].get<double>() * test::kCast[0] - g[2].get<double>() * test::kCast[2]),
              0.03);
}

// Runs a few lines of Python with Pillow on `dir` (argv[1]).
void python_on(const fs::path& dir, const std::string& code) {
    platform::SpawnOptions o;
    o.argv = {"/usr/bin/python3", "-c", code, dir.string()};
    auto run = platform::run_process(o, std::chrono::seconds(60));
    ASSERT_TRUE(run && run->exit_code == 0) << code;
}

TEST(ColorAnalyze, PhoneTurnAndSixteenBitGreyAreReadAsShown) {
    cv::testing::TempDir dir;
    cv::testing::ScopedEnv env{{"LOCALAPPDATA", dir.path().string()}};
    test::make_frame(dir / "frame.png", 480, 270, test::kCast);
    // The same scene as a phone stores it: the sensor's pixels turned a
    // quarter, EXIF orientation 6 to show them upright. A 16-bit grey PNG
    // of the scene's brightness.
    python_on(dir.path(), R"(
import sys
import numpy as np
from PIL import Image
d = sys.argv[1]
im = Image.open(d + '/frame.png').convert('RGB')
exif = Image.Exif()
exif[0x0112] = 6
im.transpose(Image.ROTATE_90).save(d + '/phone.jpg', quality=98, exif=exif.tobytes())
grey = (np.asarray(im.convert('L'), dtype=np.float64) * 257).astype(np.uint16)
Image.fromarray(grey, 'I;16').save(d + '/grey16.png')
)");
    AnalyzeArgs phone;
    phone.path = (dir / "phone.jpg").string();
    phone.pick_neutral = std::vector<double>{0.9, 0.9};  // the brightest grey step, upright
    auto r = color_analyze_task(phone);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["src"], (Json{{"w", 480}, {"h", 270}}));

    AnalyzeArgs grey;
    grey.path = (dir / "grey16.png").string();
    auto g = color_analyze_task(grey);
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ((*g)["src"], (Json{{"w", 480}, {"h", 270}}));
}

}  // namespace
}  // namespace cv::color
