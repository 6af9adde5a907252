#include "resolve/render_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/folders.h"
#include "platform/idle.h"
#include "platform/notify.h"
#include "platform/process.h"
#include "resolve/effects_assets.h"
#include "resolve/effects_test_support.h"
#include "resolve/notify.h"

namespace cv::resolve {
namespace {

using testing::EventRecorder;
using testing::ScopedEnv;
using testing::TempDir;

// Each test starts from the "off" status with both flags down.
class WatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        render_watch_on() = false;
        status_watch_on() = false;
        emit_davinci_state("off", false, std::nullopt, std::nullopt);
        events.clear();
    }
    EventRecorder events;
};

TEST_F(WatchTest, StatusObject) {
    EXPECT_EQ(json::encode(render_watch_status()),
              R"({"state":"off","rendering":false,"project":"","page":"","on":false})");
    render_watch_on() = true;
    EXPECT_TRUE(render_watch_status().on);
}

TEST_F(WatchTest, StatusLinesEmitOnlyChanges) {
    ConsumerState c;
    const char* lines[] = {"S 0\tФильм\tedit",
                           "S 0\tФильм\tedit",
                           "S 0\tФильм\tedit ",
                           "S 0\tФильм\tcolor",
                           "S 1\tФильм\tcolor",
                           "weird line",
                           "",
                           "S"};
    for (auto l : lines) consume_render_watch_line(c, l);
    auto states = events.named("davinci-state");
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[0].payload.dump(),
              R"({"state":"ok","rendering":false,"project":"Фильм","page":"edit","on":false})");
    EXPECT_EQ(states[1].payload["page"], "color");
    EXPECT_EQ(states[2].payload["rendering"], true);

    // Lost Resolve: project and page are emptied.
    consume_render_watch_line(c, "E gone");
    EXPECT_EQ(events.named("davinci-state").back().payload.dump(),
              R"({"state":"closed","rendering":false,"project":"","page":"","on":false})");
}

TEST_F(WatchTest, StatusLineFields) {
    ConsumerState c;
    consume_render_watch_line(c, "S 1\tMy Project \tDeliver \t x");
    auto s = render_watch_status();
    EXPECT_TRUE(s.rendering);
    EXPECT_EQ(s.project, "My Project ");
    EXPECT_EQ(s.page, "Deliver \t x");
}

TEST_F(WatchTest, JobLines) {
    struct Case {
        const char* fields;
        const char* json;
    };
    const Case cases[] = {
        {"j1\tComplete\t57.5\t1200\t/out/dir \tfilm.mp4\tnil",
         R"({"id":"j1","st":"Complete","pct":57.5,"ms":1200.0,"dir":"/out/dir","file":"film.mp4","err":""})"},
        {" j2 \tFailed\tabc\t\t\t\tdisk full",
         R"({"id":"j2","st":"Failed","pct":0.0,"ms":0.0,"dir":"","file":"","err":"disk full"})"},
        {"j3\tFailed\tnan\tinf",
         R"({"id":"j3","st":"Failed","pct":null,"ms":null,"dir":"","file":"","err":""})"},
        {"", R"({"id":"","st":"","pct":0.0,"ms":0.0,"dir":"","file":"","err":""})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::encode(render_job_from_fields(c.fields)), c.json) << c.fields;
}

TEST_F(WatchTest, RenderEndEmitsJobsOnlyWhenWanted) {
    ConsumerState c;
    consume_render_watch_line(c, "J\tj1\tComplete\t100\t5\t/r\ta.mp4\t");
    consume_render_watch_line(c, "D\tФильм");
    EXPECT_TRUE(events.named("davinci-render").empty());  // status watch only

    render_watch_on() = true;
    consume_render_watch_line(c, "D");
    ASSERT_EQ(events.named("davinci-render").size(), 1u);
    EXPECT_EQ(events.named("davinci-render")[0].payload.dump(), R"({"project":"","jobs":[]})");

    consume_render_watch_line(c, "J\tj1\tComplete\t100\t5\t/r\ta.mp4\t");
    consume_render_watch_line(c, "J\tj2\tFailed\t10\t1\t/r\tb.mp4\tboom");
    consume_render_watch_line(c, "D\tФильм");
    auto r = events.named("davinci-render");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].payload["project"], "Фильм");
    ASSERT_EQ(r[1].payload["jobs"].size(), 2u);
    EXPECT_EQ(r[1].payload["jobs"][1]["err"], "boom");
    EXPECT_TRUE(c.jobs.empty());
}

TEST_F(WatchTest, NoScriptDependsOnResolveAge) {
    struct Case {
        uint64_t age;
        const char* state;
    };
    for (auto c : {Case{30, "starting"}, Case{89, "starting"}, Case{90, "noscript"},
                   Case{120, "noscript"}}) {
        ConsumerState s;
        s.resolve_start_secs = 1000;
        s.now_secs = [&] { return std::optional<uint64_t>(1000 + c.age); };
        consume_render_watch_line(s, "E noscript and more");
        EXPECT_EQ(render_watch_status().state, c.state) << c.age;
    }
    ConsumerState future;
    future.resolve_start_secs = 5000;
    future.now_secs = [] { return std::optional<uint64_t>(10); };
    consume_render_watch_line(future, "E noscript");
    EXPECT_EQ(render_watch_status().state, "starting");
}

// The runner against a fake system with a hand-moved clock.
struct FakeSystem {
    SteadyTime now{std::chrono::hours(1)};
    std::optional<ResolveProcess> resolve;
    std::optional<fs::path> host = fs::path("/opt/resolve/bin/fuscript");
    bool start_fails = false;
    int starts = 0, ended = 0, consumers = 0;
    bool child_done = false;
    WatchSystem system() {
        WatchSystem w;
        w.find_resolve = [this] { return resolve; };
        w.find_host = [this](const fs::path&) { return host; };
        w.start_host = [this](const fs::path&, const fs::path& script) -> Result<platform::Child> {
            EXPECT_TRUE(fs::is_regular_file(script));
            if (start_fails) return fail("no such file (os error 2)");
            ++starts;
            child_done = false;
            return platform::Child{4242 + starts, -1, 7, -1};
        };
        w.has_ended = [this](const platform::Child&) { return child_done; };
        w.end_child = [this](const platform::Child&) { ++ended; };
        w.start_consumer = [this](platform::Child c, uint64_t) {
            EXPECT_EQ(c.stdout_fd, 7);
            ++consumers;
        };
        w.now = [this] { return now; };
        return w;
    }
};

TEST_F(WatchTest, RunnerStartsStopsAndWaitsBeforeRestarts) {
    TempDir dir;
    ScopedEnv local("LOCALAPPDATA", dir.path().string());
    FakeSystem fake;
    WatchSystem sys = fake.system();
    RunnerState st;
    st.next_start = fake.now;

    render_watch_runner_pass(st, sys);  // both flags off
    EXPECT_EQ(render_watch_status().state, "off");
    EXPECT_TRUE(events.named("davinci-state").empty());  // nothing changed

    status_watch_on() = true;
    render_watch_runner_pass(st, sys);  // no Resolve
    EXPECT_EQ(render_watch_status().state, "closed");

    fake.resolve = ResolveProcess{"/opt/resolve/bin/resolve", 100};
    render_watch_runner_pass(st, sys);
    EXPECT_EQ(fake.starts, 1);
    EXPECT_EQ(fake.consumers, 1);
    render_watch_runner_pass(st, sys);
    EXPECT_EQ(fake.starts, 1);  // one copy at a time

    // The script ended after "E noscript" early on: retry after 10 s.
    emit_davinci_state("starting", false, std::nullopt, std::nullopt);
    fake.child_done = true;
    render_watch_runner_pass(st, sys);
    EXPECT_EQ(fake.starts, 1);
    fake.now += std::chrono::seconds(9);
    render_watch_runner_pass(st, sys);
    EXPECT_EQ(fake.starts, 1);
    fake.now += std::chrono::seconds(1);
    render_watch_runner_pass(st, sys);
    EXPECT_EQ(fake.starts, 2);

    // After "noscript": 60 s; otherwise 5 s.
    for (auto [state, wait] : {std::pair{"noscript", 60}, std::pair{"ok", 5}}) {
        emit_davinci_state(state, false, std::nullopt, std::nullopt);
        fake.child_done = true;
        int before = fake.starts;
        render_watch_runner_pass(st, sys);
        fake.now += std::chrono::seconds(wait - 1);
        render_watch_runner_pass(st, sys);
        EXPECT_EQ(fake.starts, before) << state;
        fake.now += std::chrono::seconds(1);
        render_watch_runner_pass(st, sys);
        EXPECT_EQ(fake.starts, before + 1) << state;
    }

    // Resolve closes: the child is ended, state closed.
    fake.resolve.reset();
    render_watch_runner_pass(st, sys);
    EXPECT_EQ(fake.ended, 1);
    EXPECT_EQ(render_watch_status().state, "closed");

    // Host missing: nofuscript, retried after 60 s.
    fake.resolve = ResolveProcess{"/opt/resolve/bin/resolve", 100};
    fake.host.reset();
    render_watch_runner_pass(st, sys);
    EXPECT_EQ(render_watch_status().state, "nofuscript");
    ASSERT_TRUE(studio_data_dir());
    EXPECT_TRUE(fs::is_regular_file(*studio_data_dir() / "davinci" / "render_watch.lua"));

    // Both flags off again: the child is ended and the state is off.
    fake.host = fs::path("/opt/resolve/bin/fuscript");
    fake.now += std::chrono::seconds(60);
    render_watch_runner_pass(st, sys);
    int ended = fake.ended;
    status_watch_on() = false;
    render_watch_runner_pass(st, sys);
    EXPECT_EQ(fake.ended, ended + 1);
    EXPECT_EQ(render_watch_status().state, "off");
}

// The real script under the fake fuscript, against a mock Resolve that
// renders two jobs: one status event per change, one render event with its
// jobs, and the toast the front end then asks for names the job's folder.
TEST_F(WatchTest, ScriptedRenderEndToEnd) {
    const char* source = std::getenv("CV_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    TempDir dir;
    fs::path out_dir = dir / "Renders" / "My Film";
    fs::create_directories(out_dir);
    Json state = {
        {"page", "deliver"},
        {"project",
         {{"name", "Фильм"},
          {"render",
           {{"rendering", {false, true, true, true, false}},
            {"jobs", Json::array({Json{{"JobId", "j1"},
                                       {"TargetDir", out_dir.string()},
                                       {"OutputFilename", "a.mp4"}},
                                  Json{{"JobId", "j2"},
                                       {"TargetDir", out_dir.string()},
                                       {"OutputFilename", "b.mp4"}}})},
            {"status",
             {{"j1", Json::array({Json{{"JobStatus", "Ready"}},
                                  Json{{"JobStatus", "Rendering"}, {"CompletionPercentage", 40}},
                                  Json{{"JobStatus", "Rendering"}, {"CompletionPercentage", 80}},
                                  Json{{"JobStatus", "Complete"},
                                       {"CompletionPercentage", 100},
                                       {"TimeTakenToRenderInMs", 5000}}})},
              {"j2", Json::array({Json{{"JobStatus", "Ready"}}})}}}}}}}};
    testing::write_text(dir / "state.json", state.dump());
    fs::path script = dir / "render_watch.lua";
    testing::write_text(script, std::string(render_watch_lua()));

    ScopedEnv st("CV_MOCK_RESOLVE_STATE", (dir / "state.json").string());
    ScopedEnv gone("CV_MOCK_RESOLVE_GONE", (dir / "gone").string());
    ScopedEnv scale("CV_MOCK_WAIT_SCALE", "0.02");
    render_watch_on() = true;
    platform::SpawnOptions opts;
    opts.argv = {std::string(source) + "/testing/resolve_mock/fuscript", "-l", "lua",
                 script.string()};
    opts.pipe_stderr = false;
    auto child = platform::spawn_process(opts);
    ASSERT_TRUE(child.has_value()) << child.error();
    std::thread consumer(run_render_watch_consumer, child->stdout_fd, uint64_t(0));

    ASSERT_TRUE(events.wait_for("davinci-render", 1));
    testing::write_text(dir / "gone", "");
    consumer.join();
    platform::wait_process(child->pid);

    auto states = events.named("davinci-state");
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states[0].payload.dump(),
              R"({"state":"ok","rendering":false,"project":"Фильм","page":"deliver","on":true})");
    EXPECT_EQ(states[1].payload["rendering"], true);
    EXPECT_EQ(states[2].payload["rendering"], false);
    EXPECT_EQ(states.back().payload["state"], "closed");
    for (size_t i = 1; i < states.size(); ++i) EXPECT_NE(states[i].payload, states[i - 1].payload);

    auto renders = events.named("davinci-render");
    ASSERT_EQ(renders.size(), 1u);
    const Json& jobs = renders[0].payload["jobs"];
    EXPECT_EQ(renders[0].payload["project"], "Фильм");
    ASSERT_EQ(jobs.size(), 1u);  // j2 never rendered nor changed
    EXPECT_EQ(jobs[0].dump(), Json({{"id", "j1"},
                                    {"st", "Complete"},
                                    {"pct", 100.0},
                                    {"ms", 5000.0},
                                    {"dir", out_dir.string()},
                                    {"file", "a.mp4"},
                                    {"err", ""}})
                                  .dump());

    // The front end answers with notify_show; the toast names the folder.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> docs;
    platform::set_registration_hook([](const platform::NotificationApp&) { return Status{}; });
    platform::set_notification_hook([&](const platform::DesktopNotification& n) {
        std::lock_guard lock(mu);
        docs.push_back(n.document);
        cv.notify_all();
        return Status{};
    });
    notify_show({"Рендер готов", "Фильм: 1 файл", std::nullopt, jobs[0]["dir"].get<std::string>(),
                 true, std::nullopt, std::string("Открыть")});
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return !docs.empty(); }));
    std::string address = folder_address(out_dir.string());
    EXPECT_EQ(
        docs[0],
        "<toast activationType=\"protocol\" launch=\"" + address +
            "\"><visual><binding template=\"ToastGeneric\"><text>Рендер готов</text><text>Фильм: 1 "
            "файл</text></binding></visual><actions><action content=\"Открыть\" "
            "activationType=\"protocol\" arguments=\"" +
            address + "\"/></actions><audio silent=\"true\"/></toast>");
    EXPECT_NE(address.find("/Renders/My%20Film/"), std::string::npos);
    platform::set_notification_hook({});
    platform::set_registration_hook({});
}

TEST(Idle, SecondsFromTheSystem) {
    platform::set_idle_hook([] { return std::optional<uint64_t>(61999); });
    EXPECT_EQ(sys_idle_secs(), 61u);
    platform::set_idle_hook([] { return std::optional<uint64_t>(); });
    EXPECT_EQ(sys_idle_secs(), 0u);
    platform::set_idle_hook({});
}

}  // namespace
}  // namespace cv::resolve
