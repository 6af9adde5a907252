// The link engine: its command line, the outcomes of a run (a scripted
// engine for each), and the engine the program carries on real clips.
#include "linkdl/engine.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/text.h"
#include "linkdl/child.h"
#include "linkdl/probe.h"
#include "linkdl/progress.h"
#include "linkdl/state.h"
#include "linkdl/test_support.h"
#include "linkdl/tools.h"
#include "platform/test_program_kill.h"

namespace cv::linkdl {
namespace {

using test::LinkHome;

TEST(LinkEngine, Arguments) {
    MuxSpec spec{"/w/out.mp4", false, true, true, 5, 65.25};
    EXPECT_EQ(link_engine_args(spec, {"/w/137.mp4", "/w/140.m4a"}),
              (std::vector<std::string>{"/w/out.mp4", "/w/137.mp4", "/w/140.m4a", "--h264",
                                        "--from", "5.000", "--to", "65.250"}));
    EXPECT_EQ(link_engine_args({"/w/out.m4a", true}, {"/w/140.m4a"}),
              (std::vector<std::string>{"/w/out.m4a", "/w/140.m4a", "--audio"}));
    EXPECT_EQ(engine_error_line({"a", "ERROR: b", "c"}), "ERROR: b");
    EXPECT_EQ(engine_error_line({"ERR x", "c"}), "ERR x");
    EXPECT_EQ(engine_error_line({"a", "c"}), "c");
    EXPECT_EQ(engine_error_line({}), "");
}

// A scripted engine: its shell text runs with the arguments.
void script_engine(LinkHome& home, const std::string& body) {
    const fs::path script = home.tmp / "engine.sh";
    write_file_direct(script, body);
    home.env.set("CV_LINK_PY", "/bin/bash");
    home.env.set("CV_LINK_SCRIPT", script.string());
}

TEST(LinkEngine, OutcomesOfARun) {
    struct Case {
        const char* body;
        bool network;
        const char* kind;  // empty for success
        const char* text;
    } cases[] = {
        {"echo 'P 0.5'; : > \"$1\"; echo \"OK  $1 \"", false, "", ""},
        {"echo 'OK /nowhere/out.mp4'; echo 'ERROR: muxer died' >&2; echo tail >&2", false,
         "unknown", "ERROR: muxer died"},
        {"echo 'ERR No space left on device'", false, "disk", "No space left on device"},
        {"echo 'ERR HTTP Error 404: Not Found'", true, "network", "HTTP Error 404: Not Found"},
        {"echo 'ERR HTTP Error 404: Not Found'", false, "unknown", "HTTP Error 404: Not Found"},
        {"echo 'ERR first'; echo 'ERR second'", false, "unknown", "second"},
    };
    for (const auto& c : cases) {
        LinkHome home;
        home.place_tools();
        script_engine(home, c.body);
        const fs::path out = home.tmp / "out.mp4";
        auto r = run_link_engine("a1", {out.string()}, "Склеиваю картинку и звук", c.network);
        if (!*c.kind) {
            ASSERT_TRUE(r) << c.body << ": " << r.error().kind << " " << r.error().text;
            EXPECT_EQ(*r, out);
            continue;
        }
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error().kind, c.kind) << c.body;
        EXPECT_EQ(r.error().text, c.text) << c.body;
    }
}

TEST(LinkEngine, StartFailureCancelSilenceAndReplacement) {
    LinkHome home;
    home.place_tools();
    home.env.set("CV_LINK_PY", (home.tmp / "missing").string());
    auto none = run_link_engine("a1", {"x"}, "s", false);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, "no_engine");
    EXPECT_EQ(none.error().text, "");

    script_engine(home, "echo 'P 0.1'; exec sleep 30");
    set_engine_limits({std::chrono::seconds(1), std::chrono::seconds(2)});
    auto silent = run_link_engine("a1", {"x"}, "s", true);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().kind, "slow");
    EXPECT_EQ(silent.error().text, "движок замолчал");
    silent = run_link_engine("a1", {"x"}, "s", false);
    EXPECT_EQ(silent.error().kind, "unknown");
    set_engine_limits({});

    std::thread replace([] {
        for (int i = 0; i < 3000 && !current_link_child(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop_link_engine_for_replacement();
    });
    auto replaced = run_link_engine("a1", {"x"}, "s", false);
    replace.join();
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().kind, "interrupted");
    EXPECT_EQ(replaced.error().text, "менялся движок");

    track_running_link_job("a1", true);
    auto canceled = run_link_engine("a1", {"x"}, "s", false);
    ASSERT_FALSE(canceled);
    EXPECT_EQ(canceled.error().kind, "canceled");
}

// Clips made by ffmpeg: H.264 picture alone, AAC sound alone, a VP9 picture.
void make_clips(const fs::path& dir) {
    fs::create_directories(dir);
    const std::string cmd =
        "cd '" + dir.string() +
        "' && ffmpeg -nostdin -hide_banner -loglevel error -y"
        " -f lavfi -i testsrc=size=320x180:rate=25:duration=10 -c:v libx264 -preset ultrafast"
        " -g 250 v.mp4"
        " && ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=duration=10"
        " -c:a aac -b:a 64k a.m4a"
        " && ffmpeg -nostdin -hide_banner -loglevel error -y"
        " -f lavfi -i testsrc=size=320x180:rate=25:duration=3 -c:v libvpx-vp9 -deadline realtime"
        " -cpu-used 8 vp9.webm";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// The site's headers go to ffmpeg as whole "Name: value" lines: a name that
// is no token (a line end at its end included) or a value with a line end
// is left out, and so are the headers the engine sets itself. Its cookies go
// apart, each for the address's own host: ffmpeg hands its headers on to
// wherever a redirect leads, a cookie only where its domain matches.
TEST(LinkEngine, TheCarriedEngineForwardsOnlyWholeHeaderLines) {
    LinkHome home;
    const fs::path bin = home.tmp / "bin";
    fs::create_directories(bin);
    write_file_direct(bin / "ffmpeg", "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$CV_ARGS\"\nexit 1\n");
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    write_file_direct(home.tmp / "linkmux.py", builtin_link_engine_script());
    Json headers = {{"User-Agent", "UA 1"},
                    {"X-Ok", "1"},
                    {"X-Name\n", "2"},
                    {"X-Value", "a\r\nb"},
                    {"Host", "evil"},
                    {"Bad Name", "3"},
                    {"Cookie", "sid=1; theme=dark;;"}};
    write_file_direct(home.tmp / "h.json", json::dump(headers));
    const std::string cmd = "cd '" + home.tmp.path().string() + "' && PATH='" + bin.string() +
                            "' CV_ARGS=args /usr/bin/python3 -S linkmux.py out.mp4"
                            " https://example.invalid/v --from 1 --to 2 --headers h.json"
                            " > /dev/null";
    ASSERT_NE(std::system(cmd.c_str()), 0);  // the stand-in ffmpeg fails
    std::vector<std::string> args = split(read_file(home.tmp / "args").value_or(""), '\0');
    auto after = [&](const std::string& flag) {
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == flag) return args[i + 1];
        return std::string("(none)");
    };
    EXPECT_EQ(after("-headers"), "X-Ok: 1\r\n");
    EXPECT_EQ(after("-user_agent"), "UA 1");
    EXPECT_EQ(after("-cookies"),
              "sid=1; path=/; domain=example.invalid\ntheme=dark; path=/; domain=example.invalid");
}

// A cut from the addresses goes through the proxy the program's own
// requests take (an https one in a tunnel), and never round one ffmpeg
// cannot speak.
TEST(LinkEngine, TheCarriedEngineReadsAddressesThroughTheProgramsProxy) {
    LinkHome home;
    cv::testing::FakeHost proxy;
    const std::string at = "127.0.0.1:" + std::to_string(proxy.port());
    for (auto v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                   "ALL_PROXY", "no_proxy", "NO_PROXY"})
        home.env.set(v, std::nullopt);
    const std::vector<std::string> args = {
        (home.tmp / "out.mp4").string(), "https://media.invalid/v.mp4", "--from", "1", "--to", "2"};
    home.env.set("https_proxy", "http://" + at);
    EXPECT_FALSE(run_link_engine("a1", args, "s", true));
    const auto asked = proxy.requests();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front().method, "CONNECT");
    EXPECT_EQ(asked.front().target, "media.invalid:443");

    home.env.set("https_proxy", "socks5://" + at);
    auto refused = run_link_engine("a1", args, "s", true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, "network");
    EXPECT_EQ(proxy.requests().size(), asked.size());
}

TEST(LinkEngine, TheCarriedEngineJoinsCutsRecodesAndTakesTheSound) {
    LinkHome home;
    home.place_tools();
    const fs::path clips = home.tmp / "clips";
    make_clips(clips);
    auto engine = find_link_engine();
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->builtin);
    const std::string v = (clips / "v.mp4").string(), a = (clips / "a.m4a").string();
    struct Case {
        const char* name;
        MuxSpec spec;
        std::vector<std::string> inputs;
        const char* codecs;  // streams in order
        double duration;
    } cases[] = {
        {"join", {home.tmp / "join.mp4"}, {v, a}, "h264\naac\n", 10},
        {"cut", {home.tmp / "cut.mp4", false, false, true, 2.5, 7.5}, {v, a}, "h264\naac\n", 5},
        {"sound", {home.tmp / "sound.m4a", true}, {a}, "aac\n", 10},
        {"recode",
         {home.tmp / "vp9.mp4", false, true},
         {(clips / "vp9.webm").string()},
         "h264\n",
         3},
    };
    for (const auto& c : cases) {
        auto r = run_link_engine("a1", link_engine_args(c.spec, c.inputs), "s", false);
        ASSERT_TRUE(r) << c.name << ": " << r.error().text;
        EXPECT_EQ(*r, c.spec.output);
        const std::string probe = test::streams_of(*r);
        EXPECT_TRUE(probe.starts_with(c.codecs)) << c.name << ": " << probe;
        EXPECT_NEAR(test::seconds_of(probe), c.duration, 0.1) << c.name << ": " << probe;
        EXPECT_FALSE(fs::exists(c.spec.output.string() + ".part"));
    }
    // The script it ran is the one the program carries.
    EXPECT_EQ(read_file(engine->args.back()).value_or(""), builtin_link_engine_script());

    // A damaged input: the engine's own ERR text, nothing left behind.
    write_file_direct(home.tmp / "bad.mp4", "not a movie");
    auto bad = run_link_engine(
        "a1", link_engine_args({home.tmp / "b.mp4"}, {(home.tmp / "bad.mp4").string()}), "s",
        false);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, "unknown");
    EXPECT_FALSE(bad.error().text.empty());
    EXPECT_FALSE(fs::exists(home.tmp / "b.mp4.part"));
}

// The program's side of the kill tests: the carried engine joining two
// inputs, or yt-dlp reading a link; each one's tool (ffmpeg, or what yt-dlp
// starts) is a stand-in that waits to be killed.
TEST(LinkChildrenRole, RunsAJob) {
    if (!cv::testing::in_program_role()) GTEST_SKIP() << "run by LinkChildren";
    const fs::path bin = std::getenv("CV_TEST_BIN");
    LinkHome home;
    const char* path = std::getenv("PATH");
    home.env.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    if (std::string(std::getenv("CV_TEST_JOB")) == "engine") {
        home.place_tools();
        write_file_direct(home.tmp / "v.mp4", "picture");
        write_file_direct(home.tmp / "a.m4a", "sound");
        (void)run_link_engine(
            "a1",
            link_engine_args({home.tmp / "out.mp4"},
                             {(home.tmp / "v.mp4").string(), (home.tmp / "a.m4a").string()}),
            "Склеиваю картинку и звук", false);
    } else {
        home.place_tools((bin / "yt-dlp-standin").string());
        (void)probe_link("https://example.com/watch?v=1");
    }
    cv::testing::wait_for_the_kill();
}

// A kill -9 of the program during a job leaves no process of the job: not
// the engine, not the ffmpeg it started, not yt-dlp's own children.
TEST(LinkChildren, NoneOutlivesAKilledProgram) {
    for (const char* job : {"engine", "ytdlp"}) {
        cv::testing::TempDir tmp;
        const fs::path bin = tmp / "bin", ready = tmp / "ready";
        fs::create_directories(bin);
        cv::testing::write_waiting_tool(bin / "ffmpeg", ready);
        write_file_direct(bin / "yt-dlp-standin",
                          "#!/bin/sh\n\"" + (bin / "ffmpeg").string() + "\" &\nwait\n");
        fs::permissions(bin / "yt-dlp-standin", fs::perms::owner_all);
        auto r =
            cv::testing::kill_program_during("LinkChildrenRole.RunsAJob", ready,
                                             {{"CV_TEST_BIN", bin.string()}, {"CV_TEST_JOB", job}});
        ASSERT_TRUE(r.ready) << job;
        EXPECT_GE(r.below.size(), 2u) << job;
        EXPECT_TRUE(r.left.empty()) << job << ": " << r.left.size() << " left\n" << r.left_text;
    }
}

}  // namespace
}  // namespace cv::linkdl
