// The engine runner against the fake helper: lines, outcomes, environment,
// cancellation.
#include "subs/engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "core/folders.h"
#include "core/number_text.h"
#include "modules/helper.h"
#include "platform/process.h"
#include "platform/test_program_kill.h"
#include "subs/test_support.h"

namespace cv::subs {
namespace {

using cv::testing::read_text;
using testing::SubsWorld;
using K = EngineLine::Kind;

TEST(EngineLines, AreReadAfterTrimming) {
    struct Case {
        const char* line;
        K kind;
        const char* stage;
        double pct;
        const char* text;
        const char* code;
    } cases[] = {
        {"PROGRESS words 0.5", K::progress, "words", 0.5, "", ""},
        {"PROGRESS words 150", K::progress, "words", 1, "", ""},
        {"PROGRESS words abc", K::progress, "words", 0, "", ""},
        {"PROGRESS asr -2", K::progress, "asr", 0, "", ""},
        {"PROGRESS ", K::none, "", 0, "", ""},  // trimmed to the bare word
        {"PROGRESS", K::none, "", 0, "", ""},
        {"  INFO heuristic phrases\r", K::info, "", 0, "heuristic phrases", ""},
        {"DONE  result text ", K::done, "", 0, "result text", ""},
        {"DONE", K::done, "", 0, "", ""},
        {"ERR no_speech Речь не найдена в файле", K::err, "", 0, "Речь не найдена в файле",
         "no_speech"},
        {"ERR only_code", K::err, "", 0, "", "only_code"},
        {"ERROR x", K::none, "", 0, "", ""},
        {"hello", K::none, "", 0, "", ""},
    };
    for (const auto& c : cases) {
        EngineLine l = parse_engine_line(c.line);
        EXPECT_EQ(l.kind, c.kind) << c.line;
        EXPECT_EQ(l.stage, c.stage) << c.line;
        EXPECT_DOUBLE_EQ(l.pct, c.pct) << c.line;
        EXPECT_EQ(l.text, c.text) << c.line;
        EXPECT_EQ(l.code, c.code) << c.line;
    }
}

TEST(EngineLines, PlainNumbers) {
    EXPECT_EQ(plain_number(30), "30");
    EXPECT_EQ(plain_number(75.5), "75.5");
    EXPECT_EQ(plain_number(0.1), "0.1");
    EXPECT_EQ(plain_number(1e21), "1000000000000000000000");
    EXPECT_EQ(plain_number(0.0000001), "0.0000001");
}

struct EngineRun : ::testing::Test {
    SubsWorld w;
    fs::path dir = w.project("P", Json::object());
    std::vector<std::string> infos;
    JobResult<std::string> run(std::vector<std::string> args) {
        return run_subs_engine("P", args, infos);
    }
};

TEST_F(EngineRun, PassesArgumentsAndEnvironmentAndLogsTheStart) {
    auto r = run({"subs", "phrases", dir.string()});
    ASSERT_TRUE(r) << r.error().code;
    EXPECT_EQ(*r, "");
    auto runs = w.engine_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0],
              (std::vector<std::string>{"subs", "phrases", dir.string(),
                                        "CS_STUDIO_TOKEN=", "CS_STUDIO_API=http://127.0.0.1:9/",
                                        "PYTHONUTF8=1", "PYTHONIOENCODING=utf-8"}));
    EXPECT_TRUE(fs::exists(w.data_root / "subs.log"));
}

TEST_F(EngineRun, Outcomes) {
    struct Case {
        const char* knob;
        const char* value;
        bool ok;
        const char* code;
        const char* text;
    } cases[] = {
        {"CV_FAKE_SUBS_ERR", "job:no_look Стиль не найден", false, "no_look", "Стиль не найден"},
        {"CV_FAKE_SUBS_ERR", "job:bare", false, "bare", ""},
        {"CV_FAKE_SUBS_DONE_THEN_ERR", "job", false, "late", "came after done"},
        {"CV_FAKE_SUBS_EXIT1", "job", false, "engine", "движок завершился без ответа"},
        {"CV_FAKE_SUBS_BAD_UTF8", "job", true, "", "job"},
    };
    for (const auto& c : cases) {
        cv::testing::ScopedEnv knob(c.knob, c.value);
        auto r = run({"subs", "job", dir.string(), "look"});
        EXPECT_EQ(r.has_value(), c.ok) << c.knob;
        if (r)
            EXPECT_EQ(*r, c.text) << c.knob;
        else
            EXPECT_EQ(r.error(), (JobError{c.code, c.text})) << c.knob;
    }
}

TEST_F(EngineRun, ProgressAndInfoBecomeEvents) {
    cv::testing::ScopedEnv knob("CV_FAKE_SUBS_INFO", "heuristic split");
    ASSERT_TRUE(run({"subs", "words", w.media("a.wav").string(), dir.string()}));
    ASSERT_TRUE(run({"subs", "phrases", dir.string()}));
    EXPECT_EQ(infos, (std::vector<std::string>{"heuristic split"}));
    auto ev = w.events("P");
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].stage, "decode");
    EXPECT_EQ(ev[0].pct, 0.5);
    EXPECT_EQ(ev[1].stage, "asr");
    EXPECT_EQ(ev[2].stage, "info");
    EXPECT_EQ(ev[2].pct, -1);
    EXPECT_EQ(ev[2].text, "heuristic split");
}

TEST_F(EngineRun, CancelledBeforeOrDuringTheRunIsStopped) {
    cancel_project_job(JobKind::subs, "P");
    EXPECT_EQ(run({"subs", "job", dir.string(), "x"}).error().code, "stopped");
    EXPECT_TRUE(w.engine_runs().empty()) << "nothing started";
    // A music job's mark leaves the subtitle job alone.
    EXPECT_TRUE(is_project_cancelled(JobKind::subs, "P"));
    EXPECT_FALSE(is_project_cancelled(JobKind::music, "P"));
}

TEST_F(EngineRun, CancelKillsTheSleepingEngine) {
    cv::testing::ScopedEnv knob("CV_FAKE_SUBS_SLEEP", "job:300");
    std::thread canceller([] {
        while (running_engine_keys().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancel_project_job(JobKind::music, "P");  // another kind: nothing happens
        EXPECT_EQ(running_engine_keys().size(), 1u);
        cancel_project_job(JobKind::subs, "P");
    });
    auto r = run({"subs", "job", dir.string(), "x"});
    canceller.join();
    EXPECT_EQ(r.error().code, "stopped");
    EXPECT_TRUE(running_engine_keys().empty());
}

TEST_F(EngineRun, ReplacingHelperFilesStopsTheRunningEngine) {
    cv::testing::ScopedEnv knob("CV_FAKE_SUBS_SLEEP", "render:300");
    std::thread installer([] {
        while (running_engine_keys().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        modules::stop_helper_engines();
    });
    auto r = run({"subs", "render", dir.string(), "x"});
    installer.join();
    EXPECT_EQ(r.error().code, "stopped");
}

// The engine's processes below this program (the helper and what it
// started), the watchdog left out.
std::vector<pid_t> engine_processes() {
    std::vector<pid_t> out;
    for (pid_t p : platform::descendant_pids(::getpid()))
        if (cv::testing::process_runs(p) &&
            cv::testing::command_line(p).find("lbhelper") != std::string::npos)
            out.push_back(p);
    return out;
}

TEST_F(EngineRun, AnEngineKilledMidJobFailsItAndTheNextJobRuns) {
    {
        cv::testing::ScopedEnv knob("CV_FAKE_SUBS_SLEEP", "job:300");
        std::thread killer([] {
            while (running_engine_keys().empty() || engine_processes().empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The stand-in's sleep holds its output, which the real
            // engine's tools never do: it goes with it.
            for (pid_t p : engine_processes()) ::kill(-::getpgid(p), SIGKILL);
        });
        auto r = run({"subs", "job", dir.string(), "x"});
        killer.join();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, "engine");
        EXPECT_TRUE(running_engine_keys().empty());
        EXPECT_TRUE(engine_processes().empty());
    }
    auto next = run({"subs", "job", dir.string(), "x"});
    EXPECT_TRUE(next) << next.error().code;
}

// The program, killed with -9 while the engine works: the role of the
// program in the test below.
TEST(EngineKill, RoleRunsAJob) {
    if (!cv::testing::in_program_role()) GTEST_SKIP() << "run by NothingOutlivesAKilledProgram";
    SubsWorld w;
    const fs::path dir = w.project("P", Json::object());
    cv::testing::ScopedEnv knob("CV_FAKE_SUBS_SLEEP", "job:300");
    std::thread([dir] {
        std::vector<std::string> infos;
        (void)run_subs_engine("P", {"subs", "job", dir.string(), "x"}, infos);
    }).detach();
    while (engine_processes().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cv::testing::write_text(std::getenv("CV_TEST_READY"), "running");
    cv::testing::wait_for_the_kill();
}

TEST(EngineKill, NothingOutlivesAKilledProgram) {
    cv::testing::TempDir tmp;
    const fs::path ready = tmp / "ready";
    auto r = cv::testing::kill_program_during("EngineKill.RoleRunsAJob", ready,
                                              {{"CV_TEST_READY", ready.string()}});
    ASSERT_TRUE(r.ready);
    EXPECT_GE(r.below.size(), 1u);
    EXPECT_TRUE(r.left.empty()) << r.left.size() << " left\n" << r.left_text;
}

TEST(EngineLocate, NoHelperNoEngine) {
    SubsWorld w(false);
    fs::path dir = w.project("P", Json::object());
    std::vector<std::string> infos;
    EXPECT_FALSE(locate_subs_engine());
    EXPECT_EQ(run_subs_engine("P", {"subs", "job"}, infos).error().code, "no_engine");
    // The helper program without its subtitle script is no engine either.
    fs::create_directories(w.helper_dir);
    cv::testing::write_text(w.helper_dir / "lbhelper", "#!/bin/sh\n");
    EXPECT_FALSE(locate_subs_engine());
    // The program's own engine comes after the helper.
    cv::testing::write_text(w.tmp / "own" / "corvanta_subs_engine", "");
    set_own_engine_for_tests(w.tmp / "own" / "corvanta_subs_engine");
    auto own = locate_subs_engine();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->program, w.tmp / "own" / "corvanta_subs_engine");
    EXPECT_EQ(own->cwd, w.tmp / "own");
    cv::testing::write_text(w.helper_dir / "_internal" / "subs" / "studio_subs.py", "");
    EXPECT_EQ(locate_subs_engine()->program, w.helper_dir / "lbhelper");
    // A developer's pair comes first.
    cv::testing::ScopedEnv pair{{"CV_SUBS_PY", "/usr/bin/python3"}, {"CV_SUBS_SCRIPT", "/x/s.py"}};
    auto e = locate_subs_engine();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->program, "/usr/bin/python3");
    EXPECT_EQ(e->args, (std::vector<std::string>{"/x/s.py"}));
}

}  // namespace
}  // namespace cv::subs
