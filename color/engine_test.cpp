#include "color/engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <sstream>

#include "color/test_support.h"
#include "core/events.h"
#include "core/test_fixtures.h"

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

TEST(ColorEngine, NoEngine) {
    ScopedEnv env{{"CV_COLOR_PY", "/nonexistent/python"}};
    auto r = run_cvcolor({"analyze"}, "analyze");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no_engine");
}

}  // namespace
}  // namespace cv::color
