#include "color/engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <sstream>

#include "color/color.h"
#include "color/foundation.h"
#include "color/test_support.h"
#include "core/base64.h"
#include "core/events.h"
#include "core/test_fixtures.h"
#include "platform/test_program_kill.h"

namespace cv::color {
namespace {

using cv::testing::ScopedEnv;
using cv::testing::TempDir;

struct Events {
    std::mutex m;
    std::vector<Json> progress;
    Events() {
        set_event_sink([this](std::string_view name, const Json& payload, std::string_view) {
            std::lock_guard lock(m);
            if (name == "color-progress") progress.push_back(payload);
        });
    }
    ~Events() { set_event_sink(nullptr); }
};

// An engine that prints `body` (a shell script) through CV_COLOR_PY.
struct ScriptEngine {
    TempDir dir;
    ScopedEnv env;
    explicit ScriptEngine(const std::string& body) {
        cv::testing::write_text(dir / "engine.sh", body);
        env.set("CV_COLOR_PY", "/bin/sh");
        env.set("CV_COLOR_SCRIPT", (dir / "engine.sh").string());
        env.set("LOCALAPPDATA", dir.path().string());
    }
};

TEST(ColorEngine, LineProtocol) {
    struct Case {
        std::string body;
        std::optional<std::string> ok, err;
    };
    const Case cases[] = {
        {"echo 'OK 0.5 extra'", "0.5 extra", std::nullopt},
        {"echo OK; echo 'ERR read cannot open'", std::nullopt, "read"},
        {"echo 'ERR '", std::nullopt, "unknown"},
        {"echo 'ERR small 100x50'; echo 'OK done'", "done", std::nullopt},
        {"exit 0", std::nullopt, "unknown"},
        {"printf 'P 0.5\\r\\nOK 7\\r\\n'", "7", std::nullopt},
        {"printf 'OK\\nERR x\\n\\377 OK bad\\n'", std::nullopt, "x"},
        {"echo OKAY", "AY", std::nullopt},
    };
    for (const auto& c : cases) {
        ScriptEngine e(c.body);
        auto r = run_cvcolor({"analyze"}, "analyze");
        if (c.ok) {
            ASSERT_TRUE(r) << c.body << ": " << r.error();
            EXPECT_EQ(*r, *c.ok) << c.body;
        } else {
            ASSERT_FALSE(r) << c.body;
            EXPECT_EQ(r.error(), *c.err) << c.body;
        }
    }
}

TEST(ColorEngine, ProgressEvents) {
    Events events;
    ScriptEngine e("echo 'P 0.25'; echo 'P half'; echo 'P inf'; echo OK");
    ASSERT_TRUE(run_cvcolor({"check"}, "check"));
    ASSERT_EQ(events.progress.size(), 3u);
    EXPECT_EQ(json::dump(events.progress[0]), R"({"tag":"check","p":0.25})");
    EXPECT_EQ(json::dump(events.progress[1]), R"({"tag":"check","p":0.0})");
    EXPECT_EQ(json::dump(events.progress[2]), R"({"tag":"check","p":null})");
}

TEST(ColorEngine, ArgumentsFollowTheScript) {
    ScriptEngine e("echo \"OK $*\"");
    auto r = run_cvcolor({"lut", "--params", "a b.json"}, "lut");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "lut --params a b.json");
}

TEST(ColorEngine, RunPastItsLimitIsStopped) {
    ScriptEngine e("echo 'P 0.1'; sleep 30; echo OK");
    set_color_engine_time_limit_for_tests(std::chrono::milliseconds(500));
    auto r = run_cvcolor({"analyze"}, "analyze");
    set_color_engine_time_limit_for_tests(std::chrono::minutes(5));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "timeout");
}

TEST(ColorEngine, Location) {
    TempDir dir;
    fs::path helper = dir / "local/Corvanta/Lumbrook/Studio/helper/lbhelper";
    fs::create_directories(helper / "_internal/color");
    cv::testing::write_text(helper / "lbhelper", "#!/bin/sh\n");
    ScopedEnv env{{"LOCALAPPDATA", (dir / "local").string()},
                  {"CV_COLOR_PY", std::nullopt},
                  {"CV_COLOR_SCRIPT", std::nullopt}};
    fs::create_directories(dir / "local");
    // Helper without its colour script: the program's own engine.
    auto own = find_cvcolor();
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->builtin);
    EXPECT_EQ(own->program, "/usr/bin/python3");
    cv::testing::write_text(helper / "_internal/color/cvcolor.py", "");
    auto frozen = find_cvcolor();
    ASSERT_TRUE(frozen);
    EXPECT_EQ(frozen->program, helper / "lbhelper");
    EXPECT_EQ(frozen->leading, std::vector<std::string>{"color"});
    env.set("CV_COLOR_PY", "");  // empty: not set
    EXPECT_EQ(find_cvcolor()->program, helper / "lbhelper");
    env.set("CV_COLOR_PY", "/usr/bin/python3");
    env.set("CV_COLOR_SCRIPT", (dir / "missing.py").string());
    EXPECT_FALSE(find_cvcolor());  // the pair decides; the helper is not tried
    env.set("CV_COLOR_SCRIPT", std::nullopt);
    auto dev = find_cvcolor();
    ASSERT_TRUE(dev);
    EXPECT_EQ(fs::path(dev->leading.at(0)).filename(), "cvcolor.py");
}

TEST(ColorEngine, BuiltinEngineIsWrittenOutAndRuns) {
    TempDir dir;
    ScopedEnv env{{"LOCALAPPDATA", (dir / "local").string()}, {"CV_COLOR_PY", std::nullopt}};
    fs::create_directories(dir / "local");
    test::make_frame(dir / "f.png", 320, 240, test::kCast);
    auto r = run_cvcolor({"analyze", (dir / "f.png").string(), "--out", (dir / "r.json").string()},
                         "analyze");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(
        cv::testing::read_text(dir / "local/Corvanta/Lumbrook/Studio/color/engine/cvcolor.py"),
        builtin_engine_script());
    EXPECT_TRUE(fs::exists(dir / "r.json"));
}

// The engine's figures for two full-size scenes, as the engine gave them
// when it still worked on a full-size float copy: reading the picture once
// at the working size must not move a number, a histogram bin or a pixel of
// the plots.
TEST(ColorEngine, AnalysisFiguresOfFullSizeScenes) {
    struct Case {
        int w, h;
        double cast[3];
        const char* cdl;
        const char* tone;
        size_t neutrals;
        const char* skin;
        const char* hist;
        long scope_sum, gray_px, white_px;
    };
    const Case cases[] = {
        {1920,
         1080,
         {1.12, 1.0, 0.82},
         R"({"slope":[0.9768,1.0902,1.3295],"offset":[-0.0712,-0.0712,-0.0712],"power":[1.0,1.0,1.0],"sat":1.0})",
         R"({"black":0.0754,"white":0.9174})",
         8,
         R"({"rgb":[0.7777,0.5626,0.4561],"band":"ok","hue":19.9,"share":0.063})",
         "[0,0,0,0,0.0561,0.0868,0,0,0,0,0,0.0662,0.0767,0,0,0,0,0,0.039,0.1474,0.0636,0,0,"
         "0.0159,0.676,1,0.1483,0.0146,0,0.033,0.0391,0.0136,0.0408,0.0667,0.0355,0,0,0.0322,"
         "0.0954,0.1011,0.0885,0.0358,0.0042,0,0,0.0074,0.0298,0.0552,0.0324,0.0181,0,0,0.0115,"
         "0.0271,0.0515,0.0585,0.0631,0.0567,0.0357,0.0055,0,0,0,0]",
         5519,
         0,
         996},
        {1279,
         721,
         {0.9, 1.0, 1.15},
         R"({"slope":[1.281,1.153,1.0187],"offset":[-0.0759,-0.0759,-0.0759],"power":[1.0,1.0,1.0],"sat":1.0})",
         R"({"black":0.0737,"white":0.8965})",
         78,
         R"({"rgb":[0.7551,0.5485,0.452],"band":"ok","hue":19.1,"share":0.0627})",
         "[0,0,0,0,0.1367,0,0,0,0,0,0,0.1078,0.0297,0,0,0,0,0.0008,0.1082,0.0328,0.0688,0.0298,"
         "0,0.4298,1,0.3017,0.0464,0,0.0049,0.0317,0.0371,0.0301,0.0701,0.0458,0.0001,0.0127,"
         "0.0498,0.1009,0.0716,0.0771,0.0264,0.0042,0,0,0.0125,0.0316,0.0495,0.032,0.012,0,0,"
         "0.0116,0.0289,0.0658,0.0584,0.0623,0.0471,0.0228,0.0006,0,0,0,0,0]",
         5737,
         10138,
         1007},
    };
    auto byte_sum = [](const Json& b64) {
        auto bytes = base64_decode(b64.get<std::string>());
        EXPECT_TRUE(bytes);
        long sum = 0;
        for (unsigned char c : bytes.value_or("")) sum += c;
        return sum;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        TempDir dir;
        ScopedEnv env{{"LOCALAPPDATA", (dir / "local").string()}, {"CV_COLOR_PY", std::nullopt}};
        fs::create_directories(dir / "local");
        test::make_frame(dir / "f.png", c.w, c.h, c.cast);
        auto r = run_cvcolor(
            {"analyze", (dir / "f.png").string(), "--out", (dir / "r.json").string()}, "analyze");
        ASSERT_TRUE(r) << r.error();
        Json got = Json::parse(cv::testing::read_text(dir / "r.json"));
        EXPECT_EQ(got["src"], Json::parse(R"({"w":)" + std::to_string(c.w) + R"(,"h":)" +
                                          std::to_string(c.h) + "}"));
        EXPECT_EQ(got["fix"]["cdl"], Json::parse(c.cdl));
        EXPECT_EQ(got["tone"], Json::parse(c.tone));
        EXPECT_EQ(got["neutrals"].size(), c.neutrals);
        EXPECT_EQ(got["skin"], Json::parse(c.skin));
        ASSERT_EQ(got["plots"]["hist"]["y"].size(), 64u);
        Json hist = Json::parse(c.hist);
        for (size_t i = 0; i < 64; ++i)
            EXPECT_DOUBLE_EQ(got["plots"]["hist"]["y"][i].get<double>(), hist[i].get<double>())
                << "bin " << i;
        EXPECT_EQ(byte_sum(got["plots"]["scope"]["data"]), c.scope_sum);
        EXPECT_EQ(byte_sum(got["plots"]["masks"]["gray"]) / 255, c.gray_px);
        EXPECT_EQ(byte_sum(got["plots"]["masks"]["white"]) / 255, c.white_px);
    }
}

// The .cube: 33^3 rows after the header, red fastest, and a grey ramp mapped
// as the CDL maps it.
TEST(ColorEngine, LutMatchesTheCdl) {
    TempDir dir;
    ScopedEnv env{{"LOCALAPPDATA", (dir / "local").string()}, {"CV_COLOR_PY", std::nullopt}};
    fs::create_directories(dir / "local");
    Json params =
        Json::parse(R"({"cdl":{"slope":[0.9,1.0,1.2],"offset":[0.02,0.0,-0.01],"sat":1.0}})");
    ASSERT_TRUE(make_color_lut(params, dir / "fix.cube"));
    std::istringstream in(cv::testing::read_text(dir / "fix.cube"));
    std::string line;
    std::vector<std::array<double, 3>> rows;
    bool sized = false;
    while (std::getline(in, line)) {
        if (line == "LUT_3D_SIZE 33") sized = true;
        std::array<double, 3> v{};
        if (!line.empty() &&
            (std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '-') &&
            std::sscanf(line.c_str(), "%lf %lf %lf", &v[0], &v[1], &v[2]) == 3)
            rows.push_back(v);
    }
    EXPECT_TRUE(sized);
    ASSERT_EQ(rows.size(), 33u * 33u * 33u);
    EXPECT_NEAR(rows[1][0], 0.9 / 32 + 0.02, 1e-5);  // index 1: red moved first
    EXPECT_NEAR(rows[1][1], 0.0, 1e-6);
    const double slope[3] = {0.9, 1.0, 1.2}, offset[3] = {0.02, 0.0, -0.01};
    for (int i = 0; i < 33; ++i) {
        const auto& row = rows[static_cast<size_t>(i * (1 + 33 + 33 * 33))];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(row[c], std::clamp(i / 32.0 * slope[c] + offset[c], 0.0, 1.0), 1e-5);
    }
    // The parameter file is gone.
    for (const auto& e : fs::directory_iterator(dir / "local/Corvanta/Lumbrook/Studio/color/work"))
        ADD_FAILURE() << e.path();
}

// The engine killed with -9 in the middle of writing what it was asked
// for: no cut file is left where a finished one is expected, and the next
// job works.
TEST(ColorEngine, AnEngineKilledMidWriteLeavesNoCutFile) {
    TempDir out_dir;
    const fs::path lut = out_dir / "Fix.cube";
    {
        // lut --params <file> --out <file>
        ScriptEngine e("printf 'TITLE \"half' > \"$5\"; kill -9 $$");
        auto made = make_color_lut(Json::object(), lut);
        ASSERT_FALSE(made);
        EXPECT_FALSE(fs::exists(lut)) << "a cut table where Resolve looks for LUTs";
        EXPECT_TRUE(fs::is_empty(out_dir.path()));
    }
    {
        // analyze <still> --out <file>
        ScriptEngine e("printf '{\"src\":' > \"$4\"; kill -9 $$");
        auto analysed = color_analyze_task({"/nowhere/still.png", {}, {}, {}});
        ASSERT_FALSE(analysed);
        const fs::path work = color_work_dir("work").value();
        std::vector<std::string> left;
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(work, ec)) left.push_back(f.path().filename());
        EXPECT_TRUE(left.empty()) << left.front();
    }
    ScriptEngine good("printf 'LUT_3D_SIZE 2\\n' > \"$5\"; echo OK");
    ASSERT_TRUE(make_color_lut(Json::object(), lut));
    EXPECT_EQ(cv::testing::read_text(lut), "LUT_3D_SIZE 2\n");
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(out_dir.path()), {}).size(), 1u);
}

// The program, killed with -9 while the engine works: the role of the
// program in the test below.
TEST(ColorEngine, KillRoleMakesATable) {
    if (!cv::testing::in_program_role()) GTEST_SKIP() << "run by NothingOutlivesAKilledProgram";
    ScriptEngine e("sleep 600 & echo $$ >> \"$CV_TEST_READY\"; wait");
    TempDir out;
    (void)make_color_lut(Json::object(), out / "Fix.cube");
    cv::testing::wait_for_the_kill();
}

TEST(ColorEngine, NothingOutlivesAKilledProgram) {
    TempDir tmp;
    const fs::path ready = tmp / "ready";
    auto r = cv::testing::kill_program_during("ColorEngine.KillRoleMakesATable", ready,
                                              {{"CV_TEST_READY", ready.string()}});
    ASSERT_TRUE(r.ready);
    EXPECT_GE(r.below.size(), 2u) << "the engine and its sleep";
    EXPECT_TRUE(r.left.empty()) << r.left.size() << " left\n" << r.left_text;
}

TEST(ColorEngine, NoEngine) {
    ScopedEnv env{{"CV_COLOR_PY", "/nonexistent/python"}};
    auto r = run_cvcolor({"analyze"}, "analyze");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no_engine");
}

}  // namespace
}  // namespace cv::color
