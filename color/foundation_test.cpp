#include "color/foundation.h"

#include <gtest/gtest.h>

#include "core/test_fixtures.h"
#include "platform/process.h"

namespace cv::color {
namespace {

using cv::testing::ScopedEnv;
using cv::testing::TempDir;

// What Lua reads back from the quoted text.
std::string lua_reads(const std::string& quoted) {
    TempDir dir;
    cv::testing::write_text(dir / "q.lua", "io.write(" + quoted + ")");
    platform::SpawnOptions o;
    o.argv = {"luajit", (dir / "q.lua").string()};
    o.pipe_stderr = false;
    auto run = platform::run_process(o, std::chrono::seconds(20));
    return run ? run->out : "<no run>";
}

TEST(LuaLongString, EveryValueReadsBackUnchanged) {
    struct Case {
        std::string value, quoted;
    };
    const Case cases[] = {
        {"", "[==[]==]"},
        {"C:\\Users\\a \"b\"\n'c'", "[==[C:\\Users\\a \"b\"\n'c']==]"},
        {"a]==]b", "[===[a]==]b]===]"},
        {"ends in ]==", "[===[ends in ]==]===]"},
        {"]==]]===]", "[====[]==]]===]]====]"},
        {"\nfirst line break", "[==[\n\nfirst line break]==]"},
    };
    for (const auto& c : cases) {
        std::string q = lua_long_string(c.value);
        EXPECT_EQ(q, c.quoted) << c.value;
        EXPECT_EQ(lua_reads(q), c.value) << q;
    }
}

TEST(SnippetReply, ParsesLineByLine) {
    struct Case {
        std::vector<std::string> lines;
        std::optional<std::string> error;
        std::string values;
    };
    const Case cases[] = {
        {{}, "unknown", "{}"},
        {{"K\ta\t1", "K\tb\t2"}, "unknown", R"({"a":"1","b":"2"})"},
        {{"OK", "E busy_node"}, "busy_node", "{}"},
        {{"E busy_node", "OK"}, std::nullopt, "{}"},
        {{"E "}, "", "{}"},
        {{"E", "ok", "OK ", "Knodes\t3", "OK"}, std::nullopt, "{}"},
        {{"K\tnodes", "OK"}, std::nullopt, R"({"nodes":""})"},
        {{"K\ta\t1", "K\tb\t2", "K\ta\tx\ty", "OK"}, std::nullopt, R"({"a":"x\ty","b":"2"})"},
        {{"E page edit"}, "page edit", "{}"},
    };
    for (const auto& c : cases) {
        auto r = parse_snippet_reply(c.lines);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(json::dump(r.values), c.values);
    }
}

TEST(BlockReason, FirstMatchWins) {
    auto state = [](std::initializer_list<std::pair<const char*, const char*>> kv) {
        Json v = Json::object();
        for (auto [k, x] : kv) v[k] = x;
        return v;
    };
    struct Case {
        Json values;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {state({}), "noclip"},
        {state({{"clipId", ""}}), "noclip"},
        {state({{"clipId", "c"}}), "managed"},
        {state({{"clipId", "c"}, {"colorScienceMode", "acescct"}}), "aces"},
        {state({{"clipId", "c"}, {"colorScienceMode", "davinciYRGBColorManagedv2"}}), "managed"},
        {state({{"clipId", "c"}, {"colorScienceMode", "ACEScc"}}), "aces"},
        {state({{"clipId", "c"}, {"colorScienceMode", "davinciYRGB"}, {"hdrMasteringOn", "1"}}),
         "hdr"},
        {state({{"clipId", "c"}, {"colorScienceMode", "davinciYRGB"}, {"nodes", "0"}}), "nograph"},
        {state({{"clipId", "c"}, {"colorScienceMode", "davinciYRGB"}, {"nodes", "3.0"}}),
         "nograph"},
        {state({{"clipId", "c"}, {"colorScienceMode", "davinciYRGB"}, {"nodes", "three"}}),
         "nograph"},
        {state({{"clipId", "c"}, {"colorScienceMode", "davinciYRGB"}, {"nodes", "+3"}}),
         std::nullopt},
        {state({{"clipId", "c"},
                {"colorScienceMode", "davinciYRGB"},
                {"nodes", "2"},
                {"lastLut", "x.cube"}}),
         "busy_node"},
        {state({{"clipId", "c"},
                {"colorScienceMode", "davinciYRGB"},
                {"nodes", "2"},
                {"lastLut", ""}}),
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(color_block_reason(c.values), c.reason) << c.values.dump();
}

TEST(ColorFolders, LutFolderOnlyWhenItExists) {
    TempDir dir;
    ScopedEnv env{{"CV_RESOLVE_LUT_DIR", (dir / "LUT").string()},
                  {"LOCALAPPDATA", dir.path().string()}};
    EXPECT_FALSE(resolve_lut_dir());
    fs::create_directories(dir / "LUT");
    EXPECT_EQ(resolve_lut_dir(), dir / "LUT");
    auto work = color_work_dir("work");
    ASSERT_TRUE(work);
    EXPECT_TRUE(fs::is_directory(*work));
    EXPECT_EQ(work->parent_path().filename(), "color");
}

}  // namespace
}  // namespace cv::color
