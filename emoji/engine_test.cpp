// The engine locator, the line protocol and emoji runs against the
// program's own engine and its failure switches.
#include "emoji/engine.h"

#include <gtest/gtest.h>

#include "core/events.h"
#include "core/files.h"
#include "core/test_fifo_fixtures.h"
#include "emoji/test_support.h"
#include "modules/helper.h"
#include "platform/test_program_kill.h"

namespace cv::emoji {
namespace {

class EmojiEngine : public EmojiTest {};

TEST_F(EmojiEngine, LocatorPrefersTheOverrideThenTheHelperThenItsOwn) {
    fs::path helper = root() / "helper" / "lbhelper";
    const fs::path exe = helper / "lbhelper";
    fs::path script = dir_ / "dev" / "emojimov.py";
    write_text(script, "");
    struct Case {
        std::string name;
        std::optional<std::string> py, script;
        bool helper_exe, helper_script;
        std::optional<std::string> program;  // none: no engine
        std::string first_arg;
    } cases[] = {
        {"override", "/usr/bin/python3", script.string(), true, true, "/usr/bin/python3",
         script.string()},
        {"override without script var takes the source tree", "/usr/bin/python3", std::nullopt,
         false, false, "/usr/bin/python3", CV_SOURCE_DIR_TEXT "/emoji/engine/emojimov.py"},
        {"missing interpreter stops the search", "/nowhere/python", std::nullopt, true, true,
         std::nullopt, ""},
        {"missing script stops the search", "/usr/bin/python3", "/nowhere/x.py", true, true,
         std::nullopt, ""},
        {"empty variable is unset", "", std::nullopt, true, true, exe.string(), "emoji"},
        {"helper without its script: own engine", std::nullopt, std::nullopt, true, false,
         "/usr/bin/python3", (root() / "emoji" / "engine" / "emojimov.py").string()},
    };
    for (const auto& c : cases) {
        env_.set("CV_EMOJI_PY", c.py);
        env_.set("CV_EMOJI_SCRIPT", c.script);
        fs::remove_all(helper);
        if (c.helper_exe) write_text(exe, "#!/bin/sh\n");
        if (c.helper_script) write_text(helper / "_internal" / "emoji" / "emojimov.py", "");
        auto found = locate_emoji_engine();
        if (!c.program) {
            EXPECT_FALSE(found) << c.name;
            continue;
        }
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(found->program.string(), *c.program) << c.name;
        ASSERT_EQ(found->args.size(), 1u) << c.name;
        EXPECT_EQ(found->args[0], c.first_arg) << c.name;
    }
    // Helper present without its script and no own engine: emoji_state says so.
    env_.set("CV_EMOJI_PY", std::nullopt);
    set_builtin_python_for_tests("");
    auto state = emoji_state();
    EXPECT_EQ(state["engine"], false);
    EXPECT_EQ(state["dir"], path_to_string(root() / "emoji" / "out"));
    EXPECT_TRUE(fs::is_directory(root() / "emoji" / "out"));
}

TEST_F(EmojiEngine, CommandLineCarriesSizeAndSecondsOnlyWhenGiven) {
    EmojiRun run{"/s/a.tgs", "/o/b.mov", "id", "tgs", 0, 0};
    EXPECT_EQ(emoji_run_arguments(run), (std::vector<std::string>{"/s/a.tgs", "/o/b.mov"}));
    run.size = 512;
    run.sec = 3;
    EXPECT_EQ(emoji_run_arguments(run),
              (std::vector<std::string>{"/s/a.tgs", "/o/b.mov", "--size", "512", "--sec", "3"}));
}

TEST(EngineLines, ParseByPrefix) {
    struct Case {
        std::string line;
        EngineLine::Kind kind;
        std::string p;  // dumped progress value
    } cases[] = {
        {"P 0.25", EngineLine::progress, "0.25"},
        {"P   0.5  ", EngineLine::progress, "0.5"},
        {"P abc", EngineLine::progress, "0.0"},
        {"P nan", EngineLine::progress, "null"},
        {"P inf", EngineLine::progress, "null"},
        {"P", EngineLine::other, ""},
        {"P0.3", EngineLine::other, ""},
        {"OK /x.mov", EngineLine::ok, ""},
        {"OK", EngineLine::other, ""},
        {"ok /x", EngineLine::other, ""},
        {"ERR no_engine_old", EngineLine::err, ""},
        {"hello", EngineLine::other, ""},
    };
    for (const auto& c : cases) {
        auto l = parse_engine_line(c.line);
        EXPECT_EQ(l.kind, c.kind) << c.line;
        if (!c.p.empty()) {
            EXPECT_EQ(json::dump(l.p), c.p) << c.line;
        }
    }
}

TEST(EngineLines, SplitterDropsCrAndSkipsBrokenText) {
    LineSplitter s;
    std::vector<std::string> got;
    auto take = [&](std::string_view l) { got.emplace_back(l); };
    s.feed("P 0.1\r\nP 0", take);
    s.feed(".2\n\xff\xfe\nOK done", take);
    s.finish(take);
    EXPECT_EQ(got, (std::vector<std::string>{"P 0.1", "P 0.2", "OK done"}));
}

TEST_F(EmojiEngine, RunOutcomesFollowTheLastWord) {
    std::vector<Json> progress;
    std::mutex m;
    set_event_sink([&](std::string_view name, const Json& payload, std::string_view) {
        std::lock_guard lock(m);
        if (name == "emoji-progress") progress.push_back(payload);
    });
    // The sink points at the locals above: it goes however the test ends.
    struct UnsetSink {
        ~UnsetSink() { set_event_sink(nullptr); }
    } unset_sink;
    fs::path src = dir_ / "src.webp";
    write_text(src, "RIFF....WEBP");
    struct Case {
        std::string mode;
        std::string want;  // "" for success
    } cases[] = {
        {"no_ok", "render"}, {"ok_nospace", "render"}, {"err_after_ok", "render"},
        {"hang", "render"},  {"mute_hang", "render"},  {"no_engine", "no_engine"},
    };
    auto engine = locate_emoji_engine();
    ASSERT_TRUE(engine);
    for (const auto& c : cases) {
        // Only the hanging engines meet the limit, after their one progress
        // line: long enough for a loaded machine to start Python and get
        // there. The others end by themselves.
        set_emoji_run_limit_for_tests(c.mode.ends_with("hang") ? std::chrono::seconds(20)
                                                               : std::chrono::minutes(10));
        env_.set("CV_FAKE_EMOJI_MODE", c.mode);
        fs::path out = dir_ / (c.mode + ".png");
        auto r = run_emoji_engine(*engine, {src, out, "item01", "webp", 0, 0});
        ASSERT_FALSE(r) << c.mode;
        EXPECT_EQ(r.error(), c.want) << c.mode;
    }
    set_emoji_run_limit_for_tests(std::chrono::minutes(10));
    std::lock_guard lock(m);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(json::dump(progress[0]), R"({"id":"item01","p":0.5})");
}

// A source that is a named pipe or a device is refused by the engine at
// once, not waited on until the run's limit.
TEST_F(EmojiEngine, APipeOrADeviceAsTheSourceFailsAtOnce) {
    auto special = cv::testing::make_special_files(dir_);
    auto engine = locate_emoji_engine();
    ASSERT_TRUE(engine);
    for (const auto& src : {special.fifo, special.device}) {
        auto r = cv::testing::answer_within<Status>(
            std::chrono::seconds(60),
            [command = *engine, src, out = dir_ / "out.png"] {
                return run_emoji_engine(command, {src, out, "item01", "png", 0, 0});
            },
            {special.fifo});
        ASSERT_TRUE(r) << src << " held the engine";
        ASSERT_FALSE(*r) << src;
        EXPECT_EQ(r->error(), "render") << src;
    }
}

// The program's side of the kill test: the emoji engine turning a clip into
// a movie, its ffprobe and ffmpeg stand-ins waiting to be killed.
TEST_F(EmojiEngine, KillRoleRendersAClip) {
    if (!cv::testing::in_program_role()) GTEST_SKIP() << "run by EmojiChildren";
    const char* path = std::getenv("PATH");
    env_.set("PATH", std::string(std::getenv("CV_TEST_BIN")) + ":" + (path ? path : "/usr/bin"));
    const fs::path src = dir_ / "clip.webm";
    write_text(src, std::string("\x1a\x45\xdf\xa3") + "a clip");
    auto engine = locate_emoji_engine();
    ASSERT_TRUE(engine);
    (void)run_emoji_engine(*engine, {src, dir_ / "out.mov", "item01", "webm", 0, 0});
    cv::testing::wait_for_the_kill();
}

// A kill -9 of the program while the engine renders leaves none of its
// processes: not the engine, not the tools it started.
TEST(EmojiChildren, NoneOutlivesAKilledProgram) {
    cv::testing::TempDir tmp;
    const fs::path bin = tmp / "bin", ready = tmp / "ready";
    fs::create_directories(bin);
    cv::testing::write_waiting_tool(bin / "ffprobe", ready);
    cv::testing::write_waiting_tool(bin / "ffmpeg", ready);
    auto r = cv::testing::kill_program_during("EmojiEngine.KillRoleRendersAClip", ready,
                                              {{"CV_TEST_BIN", bin.string()}});
    ASSERT_TRUE(r.ready);
    EXPECT_GE(r.below.size(), 2u);
    EXPECT_TRUE(r.left.empty()) << r.left.size() << " left\n" << r.left_text;
}

}  // namespace
}  // namespace cv::emoji
