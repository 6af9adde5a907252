// The subtitle editor with the fake helper's editor mode: the port
// handshake and its failures, forwarding, a dead editor, one engine per
// project, the status follower and closing.
#include "subs/editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <thread>

#include "core/test_fixtures.h"
#include "platform/process.h"
#include "subs/engine.h"
#include "subs/project.h"
#include "subs/test_support.h"

namespace cv::subs {
namespace {

using cv::testing::read_text;
using cv::testing::ScopedEnv;
using cv::testing::write_text;
using testing::eventually;
using testing::source_dir;
using testing::SubsWorld;

struct Editor : ::testing::Test {
    std::unique_ptr<SubsWorld> w;
    fs::path dir, requests;
    EditorLimits limits;
    // One wait short for the case that checks it.
    void with_limits(const std::function<void(EditorLimits&)>& change) {
        EditorLimits lim = limits;
        change(lim);
        set_editor_limits_for_tests(lim);
    }
    void SetUp() override {
        w = std::make_unique<SubsWorld>();
        fs::copy_file(source_dir() / "testing" / "fake_helper" / "lbhelper_editor.py",
                      w->helper_dir / "lbhelper_editor.py");
        w->write_styles();
        requests = w->tmp / "requests.txt";
        w->env.set("CV_FAKE_EDITOR_LOG", requests.string());
        for (const char* k : {"CV_FAKE_EDITOR_PORT", "CV_FAKE_EDITOR_ERROR", "CV_FAKE_EDITOR_SLOW",
                              "CV_FAKE_EDITOR_APPLY", "CV_FAKE_EDITOR_RENDER"})
            w->env.set(k, std::nullopt);
        // The engine is a Python program: on a loaded machine it may take
        // seconds to start or to answer, so the waits the tests don't check
        // stay long; a test checking one of them sets it short itself.
        EditorLimits lim;
        lim.port_wait = std::chrono::seconds(60);
        lim.request_timeout = std::chrono::seconds(60);
        lim.follow_every = std::chrono::milliseconds(50);
        lim.follower_min = std::chrono::milliseconds(100);
        lim.close_every = std::chrono::milliseconds(50);
        set_editor_limits_for_tests(lim);
        limits = lim;
        dir = w->project("p", {{"kind", "file"}, {"media", ""}, {"state", "done"}});
        write_text(dir / "job" / "job.json", "{}");
        write_text(dir / "resp.txt", "привет мир\nвторая фраза\n");
    }
    void TearDown() override {
        stop_subs_editors();
        set_editor_limits_for_tests(EditorLimits{});
        w.reset();
    }
    uint16_t open() {
        auto r = open_subs_editor("p");
        EXPECT_TRUE(r) << r.error();
        return r ? static_cast<uint16_t>((*r)["port"].get<int>()) : 0;
    }
};

TEST(EditorPortLine, OnlyTheExactForm) {
    struct Case {
        const char* line;
        std::optional<uint16_t> port;
    } cases[] = {
        {"PORT 8123", 8123}, {"  PORT   +65535 \r", 65535},
        {"PORT 0", 0},       {"port 8123", {}},
        {"PORT 12a", {}},    {"PORT 65536", {}},
        {"PORT", {}},        {"PORT ", {}},
        {"PORT +", {}},      {"PORTS 1", {}},
        {"PORT 1 2", {}},    {"PORT 0000000001", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_port_line(c.line), c.port) << c.line;
}

TEST_F(Editor, OpensOnceAndForwardsGetAndPost) {
    uint16_t port = open();
    ASSERT_NE(port, 0);
    EXPECT_EQ(open(), port);  // the live editor again, no second engine
    auto runs = w->engine_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(
        std::vector<std::string>(runs[0].begin(), runs[0].begin() + 6),
        (std::vector<std::string>{"editor", (dir / "job").string(), (dir / "edit").string(),
                                  (w->data_root / "subs").string(), "-", "CS_STUDIO_TOKEN="}));

    auto state = subs_edit_api("p", "/api/state", nullptr);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)["phrases"][1]["text"], "вторая фраза");
    auto preview = subs_edit_api("p", "/api/preview", Json{{"text", "x"}});
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ((*preview)["text"], "x");
    std::string log = read_text(requests);
    EXPECT_NE(log.find("GET /api/state \n"), std::string::npos) << log;
    EXPECT_NE(log.find("POST /api/preview {\"text\":\"x\"}"), std::string::npos) << log;

    for (const char* bad : {"/api/Status", "/api/status/", "/api/statusx", "/", "/api"})
        EXPECT_EQ(subs_edit_api("p", bad, nullptr).error(), "bad path") << bad;
    EXPECT_EQ(subs_edit_api("other", "/api/status", nullptr).error(), "closed");
}

TEST_F(Editor, RefusalsBeforeAnyEngine) {
    EXPECT_EQ(open_subs_editor("a/b").error(), "bad_id");
    EXPECT_EQ(open_subs_editor("none").error(), "gone");
    fs::remove(dir / "job" / "job.json");
    write_text(dir / "edit" / "status.json", "{\"state\":\"done\"}");
    EXPECT_EQ(open_subs_editor("p").error(), "no_job");
    EXPECT_TRUE(fs::exists(dir / "edit" / "status.json"));
    write_text(dir / "job" / "job.json", "{}");
    fs::remove(w->data_root / "subs" / "catalog.tsv");
    EXPECT_EQ(open_subs_editor("p").error(), "no_styles");
    EXPECT_TRUE(w->engine_runs().empty());
}

// The engine draws the built-in style without the style module: only a
// project whose style came from the catalogue waits for it.
TEST_F(Editor, ABuiltInStyleProjectOpensWithoutTheCatalogue) {
    fs::remove(w->data_root / "subs" / "catalog.tsv");
    write_text(dir / "job" / "job.json",
               R"({"fps":25,"look":"look=builtin/base&vfx=-&enter=none&exit=own"})");
    open();
    EXPECT_EQ(w->engine_runs().size(), 1u);
    stop_subs_editor("p");
    write_text(dir / "job" / "job.json", R"({"fps":25,"look":"look=pop/bounce&vfx=-"})");
    EXPECT_EQ(open_subs_editor("p").error(), "no_styles");
}

TEST_F(Editor, PortLineFailuresEndTheEngine) {
    struct Case {
        const char* mode;
        bool waits;
    } cases[] = {{"exit", false}, {"none", true}, {"bad", true}};
    for (const auto& c : cases) {
        ScopedEnv mode("CV_FAKE_EDITOR_PORT", c.mode);
        // An engine that ends says so at once: a wait ten times longer than
        // any start shows the open did not sit out the time-out. The silent
        // ones wait it out, so theirs is short.
        auto wait = c.waits ? std::chrono::milliseconds(300) : std::chrono::milliseconds(600000);
        with_limits([&](EditorLimits& l) { l.port_wait = wait; });
        auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(open_subs_editor("p").error(), "no_port") << c.mode;
        auto took = std::chrono::steady_clock::now() - began;
        if (!c.waits) {
            EXPECT_LT(took, wait / 10) << c.mode;
        }
        EXPECT_FALSE(editor_port_for_tests("p")) << c.mode;
    }
    with_limits([](EditorLimits&) {});
    ScopedEnv late("CV_FAKE_EDITOR_PORT", "late");
    uint16_t port = open();
    EXPECT_GT(port, 1);  // neither 99999 nor the later "PORT 1"
    EXPECT_TRUE(subs_edit_api("p", "/api/status", nullptr));
}

TEST_F(Editor, ErrorRepliesAndSlowEditors) {
    open();
    struct Case {
        const char* reply;
        std::string error;
    } cases[] = {
        {"409:{\"error\":\"занято\"}", "занято"},
        {"500:{\"error\":\"\"}", ""},
        {"500:[1,2]", "error"},
        {"500:{\"error\":5}", "error"},
    };
    for (const auto& c : cases) {
        ScopedEnv e("CV_FAKE_EDITOR_ERROR", c.reply);
        // The running engine reads its knobs at start: start it again.
        stop_subs_editor("p");
        open();
        EXPECT_EQ(subs_edit_api("p", "/api/status", nullptr).error(), c.error) << c.reply;
    }
    {
        ScopedEnv e("CV_FAKE_EDITOR_ERROR", "200:not json");
        stop_subs_editor("p");
        open();
        auto r = subs_edit_api("p", "/api/status", nullptr);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error(), "closed");
    }
    // A reply slower than the time-out (its 300 ms against the editor's
    // 60 s) closes the editor.
    ScopedEnv slow("CV_FAKE_EDITOR_SLOW", "60");
    stop_subs_editor("p");
    open();
    with_limits([](EditorLimits& l) { l.request_timeout = std::chrono::milliseconds(300); });
    EXPECT_EQ(subs_edit_api("p", "/api/status", nullptr).error(), "closed");
}

TEST_F(Editor, ADeadEditorIsClosedAndReplacedOnOpen) {
    uint16_t port = open();
    auto runs = w->engine_runs();
    // The engine dies on its own.
    auto pids = platform::find_processes_by_name("python3");
    for (pid_t pid : pids) {
        std::string cmdline = read_text("/proc/" + std::to_string(pid) + "/cmdline");
        if (cmdline.find(dir.string()) != std::string::npos) ::kill(pid, SIGKILL);
    }
    // Once the engine has ended its entry goes with the first request.
    ASSERT_TRUE(eventually([&] {
        auto r = subs_edit_api("p", "/api/status", nullptr);
        return !r && r.error() == "closed" && !editor_port_for_tests("p");
    }));
    uint16_t again = open();
    EXPECT_NE(again, 0);
    EXPECT_EQ(w->engine_runs().size(), runs.size() + 1);
    (void)port;
}

TEST_F(Editor, TwoOpensAtOnceStartOneEngine) {
    std::optional<Result<Json>> a, b;
    std::thread t1([&] { a = open_subs_editor("p"); });
    std::thread t2([&] { b = open_subs_editor("p"); });
    t1.join();
    t2.join();
    ASSERT_TRUE(*a && *b);
    EXPECT_EQ((**a)["port"], (**b)["port"]);
    EXPECT_EQ(w->engine_runs().size(), 1u);
}

TEST_F(Editor, AppliedEditsFollowTheStatusAndPlaceOnce) {
    open();
    ASSERT_TRUE(
        subs_edit_api("p", "/api/apply", Json{{"phrases", {{{"i", 0}, {"text", "Привет!"}}}}}));
    ASSERT_TRUE(eventually([&] {
        auto st = w->stages("p");
        return std::find(st.begin(), st.end(), "done") != st.end();
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto ev = w->events("p");
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].stage, "edit_render");
    EXPECT_EQ(ev[0].pct, 0.5);
    EXPECT_EQ(ev[1].stage, "done");
    EXPECT_EQ(ev[1].pct, 1);
    EXPECT_EQ(ev[1].text, "edit");
    EXPECT_EQ(read_project_json(dir)["state"], "done");
    EXPECT_EQ(read_text(dir / "resp.txt"), "Привет!\nвторая фраза\n");

    ScopedEnv fails("CV_FAKE_EDITOR_APPLY", "error");
    stop_subs_editor("p");
    open();
    ASSERT_TRUE(subs_edit_api("p", "/api/apply", Json{{"phrases", Json::array()}}));
    ASSERT_TRUE(eventually([&] { return w->events("p").size() >= 4; }));
    ev = w->events("p");
    EXPECT_EQ(ev[3].stage, "edit_error");
    EXPECT_EQ(ev[3].text, "рендер не удался");
}

TEST_F(Editor, CloseWaitsOutARender) {
    ScopedEnv render("CV_FAKE_EDITOR_RENDER", "1");
    open();
    ASSERT_TRUE(subs_edit_api("p", "/api/apply", Json{{"phrases", Json::array()}}));
    ASSERT_TRUE(eventually([&] {
        return read_text(dir / "edit" / "status.json").find("render") != std::string::npos;
    }));
    ASSERT_TRUE(close_subs_editor("p"));
    EXPECT_TRUE(editor_port_for_tests("p"));  // still rendering
    ASSERT_TRUE(eventually([&] { return !editor_port_for_tests("p"); }));
    EXPECT_NE(read_text(dir / "edit" / "status.json").find("done"), std::string::npos);
    EXPECT_EQ(close_subs_editor("a/b").error(), "bad_id");
    EXPECT_TRUE(close_subs_editor("p"));  // nothing open: nothing to stop
}

// The program's own engine in its editor mode, without the helper program:
// the phrases of the job, an edit applied to the job, the SRT and the titles.
TEST(OwnEditor, AppliesEditsToTheJobAndTheTitles) {
#ifndef CV_OWN_SUBS_ENGINE
    GTEST_SKIP() << "the own engine is not built";
#else
    SubsWorld w(false);
    set_own_engine_for_tests(fs::path(CV_OWN_SUBS_ENGINE));
    EditorLimits lim;
    lim.follow_every = std::chrono::milliseconds(50);
    lim.follower_min = std::chrono::milliseconds(100);
    set_editor_limits_for_tests(lim);
    w.write_styles();
    fs::path dir = w.project("own", {{"kind", "file"}, {"state", "done"}});
    write_text(
        dir / "job" / "job.json",
        R"({"fps":25,"phrases":[{"t":0,"e":1,"text":"hello"},{"t":1.5,"e":2,"text":"world"}]})");
    write_text(dir / "titles.json", R"({"fps":25,"template":"Bold","clips":[]})");
    auto opened = open_subs_editor("own");
    ASSERT_TRUE(opened) << opened.error();
    auto state = subs_edit_api("own", "/api/state", nullptr);
    ASSERT_TRUE(state) << state.error();
    ASSERT_EQ((*state)["phrases"].size(), 2u);
    EXPECT_EQ((*state)["phrases"][1]["text"], "world");
    EXPECT_EQ(subs_edit_api("own", "/api/apply", Json{{"nope", 1}}).error(), "нужен список фраз");
    ASSERT_TRUE(
        subs_edit_api("own", "/api/apply", Json{{"phrases", {{{"i", 1}, {"text", "мир"}}}}}));
    ASSERT_TRUE(eventually([&] {
        auto st = w.stages("own");
        return std::find(st.begin(), st.end(), "done") != st.end();
    }));
    EXPECT_EQ(read_project_json(dir)["state"], "done");
    EXPECT_NE(read_text(dir / "job" / "job.json").find("мир"), std::string::npos);
    EXPECT_NE(read_text(dir / "subs.srt").find("мир"), std::string::npos);
    std::string titles = read_text(dir / "titles.json");
    EXPECT_NE(titles.find("мир"), std::string::npos) << titles;
    EXPECT_NE(titles.find("Bold"), std::string::npos) << titles;
    stop_subs_editors();
    set_editor_limits_for_tests(EditorLimits{});
#endif
}

// The other kind: a project drawn as overlay clips in the built-in style,
// without the style module. The edit draws the clips again.
TEST(OwnEditor, AppliesEditsToTheOverlayClipsOfTheBuiltInStyle) {
#ifndef CV_OWN_SUBS_ENGINE
    GTEST_SKIP() << "the own engine is not built";
#else
    SubsWorld w(false);
    set_own_engine_for_tests(fs::path(CV_OWN_SUBS_ENGINE));
    EditorLimits lim;
    lim.follow_every = std::chrono::milliseconds(50);
    lim.follower_min = std::chrono::milliseconds(100);
    set_editor_limits_for_tests(lim);
    fs::path dir = w.project("clips", {{"kind", "file"}, {"state", "done"}, {"look_kind", "fx"}});
    write_text(
        dir / "job" / "job.json",
        R"({"fps":25,"w":320,"h":180,"dur":3,"look":"look=builtin/base&vfx=-&enter=none&exit=own",)"
        R"("phrases":[{"t":0,"e":1,"text":"hello"},{"t":1.5,"e":2.5,"text":"world"}]})");
    write_text(dir / "clips.tsv", "old\t0\t25\n");
    auto opened = open_subs_editor("clips");
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(
        subs_edit_api("clips", "/api/apply", Json{{"phrases", {{{"i", 1}, {"text", "мир"}}}}}));
    ASSERT_TRUE(eventually([&] {
        auto st = w.stages("clips");
        return std::find(st.begin(), st.end(), "done") != st.end();
    }));
    EXPECT_FALSE(fs::exists(dir / "titles.json"));
    std::string list = read_text(dir / "clips.tsv");
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 2) << list;
    EXPECT_EQ(list.find("old"), std::string::npos) << list;
    EXPECT_NE(read_text(dir / "job" / "job.json").find("мир"), std::string::npos);
    stop_subs_editors();
    set_editor_limits_for_tests(EditorLimits{});
#endif
}

}  // namespace
}  // namespace cv::subs
