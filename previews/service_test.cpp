// The preview service against its fault fake: the engine's location, the
// request line, answers and progress, time-outs, a service that ends or
// misbehaves, stops and the helper's replacement.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <thread>

#include "previews/test_support.h"

namespace cv::previews {
namespace {

using namespace std::chrono_literals;
using testing::python3;
using testing::source_dir;

class PreviewService : public testing::PreviewTest {
  protected:
    Json request(const std::string& cmd = "basic", const std::string& path = "/clips/a.mov") {
        Json r = Json::object();
        r["cmd"] = cmd;
        r["path"] = path;
        r["key"] = "k1";
        r["out"] = cache_dir().string();
        return r;
    }
    Result<Json> ask(const std::string& cmd = "basic", std::chrono::milliseconds limit = 120s) {
        return start_preview_service(request(cmd), "k1", limit);
    }
    // An executable file (its bytes do not matter to the locator).
    void put_program(const fs::path& p) {
        footage::testing::write_bytes(p, "#!/bin/sh\n");
        fs::permissions(p, fs::perms::owner_all);
    }
};

TEST_F(PreviewService, FindsTheOverrideThenTheHelperThenItsOwnEngine) {
    fs::path bin = dir("bin");
    fs::path helper = data_root() / "helper/lbhelper";
    fs::path script = dir("dev") / "fprev.py";
    footage::testing::write_bytes(script, "");
    struct Case {
        std::string what;
        std::optional<std::string> py, script, path;
        bool helper, helper_script;
        std::optional<std::vector<std::string>> expect;  // program, then args; none: no engine
    };
    put_program(bin / "python3");
    put_program(bin / "ffmpeg");
    put_program(bin / "ffprobe");
    fs::path empty = dir("empty");
    const std::string own = (data_root() / "footage_engine/fprev.py").string();
    const std::vector<Case> cases = {
        {"the pair", python3(), script.string(), empty.string(), true, true,
         std::vector<std::string>{python3(), script.string()}},
        {"the pair's script must exist", python3(), (home_ / "none.py").string(), bin.string(),
         true, true, std::nullopt},
        {"a bare name is not searched", "python3", script.string(), bin.string(), true, true,
         std::nullopt},
        {"without a script, the tree's engine", python3(), std::nullopt, empty.string(), false,
         false,
         std::vector<std::string>{python3(), (source_dir() / "previews/engine/fprev.py").string()}},
        {"an empty override counts as unset", "", std::nullopt, empty.string(), true, true,
         std::vector<std::string>{(helper / "lbhelper").string(), "fprev"}},
        {"a helper without its engine: our own", std::nullopt, std::nullopt, bin.string(), true,
         false, std::vector<std::string>{(bin / "python3").string(), own}},
        {"nothing at all", std::nullopt, std::nullopt, empty.string(), false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        fs::remove_all(helper);
        if (c.helper) put_program(helper / "lbhelper");
        if (c.helper_script)
            footage::testing::write_bytes(helper / "_internal/footage/fprev.py", "");
        env_.set("CV_FOOT_PY", c.py);
        env_.set("CV_FOOT_SCRIPT", c.script);
        env_.set("PATH", c.path);
        auto e = find_preview_engine();
        ASSERT_EQ(e.has_value(), c.expect.has_value()) << c.what;
        if (!e) continue;
        std::vector<std::string> got{e->program.string()};
        got.insert(got.end(), e->args.begin(), e->args.end());
        EXPECT_EQ(got, *c.expect) << c.what;
        if (got[0] == (helper / "lbhelper").string()) {
            EXPECT_EQ(*e->workdir, helper);
        }
    }
}

TEST_F(PreviewService, WritesOneOrderedLinePerRequestWithIdsThatGoOnAcrossRestarts) {
    Json r = Json::object();
    r["cmd"] = "basic";
    r["id"] = 99;  // replaced
    r["path"] = "/clips/a.mov";
    r["key"] = "k1";
    r["out"] = cache_dir().string();
    ASSERT_TRUE(start_preview_service(r, "k1", 30s));
    stop_preview_service();
    ASSERT_TRUE(ask("scrub"));
    auto lines = requests();
    ASSERT_EQ(lines.size(), 2u);
    std::vector<std::string> keys;
    for (auto it = lines[0].begin(); it != lines[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"cmd", "path", "key", "out", "id"}));
    EXPECT_EQ(lines[1]["id"].get<uint64_t>(), lines[0]["id"].get<uint64_t>() + 1);
    auto raw = cv::testing::read_text(log_);
    EXPECT_EQ(raw.substr(0, raw.find('\n')), json::dump(lines[0])) << "compact, one line";
}

TEST_F(PreviewService, AnswersFailuresAndProgressByTheirRules) {
    struct Case {
        std::string mode;
        std::string expect;  // "ok" or the error text
    };
    std::string long_error;
    for (int i = 0; i < 200; ++i) long_error += "э";  // the first 200 of 300 characters
    const std::vector<Case> cases = {
        {"", "ok"},          {"no_error", "error"}, {"long_error", long_error},
        {"bad_lines", "ok"}, {"unknown_id", "ok"},
    };
    for (const auto& c : cases) {
        use_fake(c.mode);
        auto r = ask();
        if (c.expect != "ok") {
            ASSERT_FALSE(r) << c.mode;
            EXPECT_EQ(r.error(), c.expect) << c.mode;
            continue;
        }
        ASSERT_TRUE(r) << c.mode << ": " << r.error();
        EXPECT_EQ((*r)["ok"], true);
        EXPECT_EQ((*r)["poster"], (cache_dir() / "posters/k1.webp").string());
        EXPECT_FALSE(r->contains("stray")) << c.mode;
    }
    // A service that wrote bad lines lives on and answers what follows.
    use_fake("bad_lines");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ask("scrub", 30s));
    use_fake("progress");
    ASSERT_TRUE(ask());
    auto progress = events_.named("footage-progress");
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(json::dump(progress[0].payload), R"({"id":"k1","pct":0.5})");
    EXPECT_EQ(json::dump(progress[1].payload), R"({"id":"k1","pct":0})");
}

TEST_F(PreviewService, ConcurrentRequestsGetTheirOwnAnswersOutOfOrder) {
    use_fake("out_of_order");
    auto a = std::async(std::launch::async, [&] { return ask("scrub"); });
    auto b = std::async(std::launch::async, [&] { return ask("view"); });
    auto ra = a.get(), rb = b.get();
    ASSERT_TRUE(ra && rb);
    EXPECT_TRUE(ra->contains("scrub"));
    EXPECT_TRUE(rb->contains("view"));
}

TEST_F(PreviewService, ASilentServiceTimesOutIsStoppedAndTheNextRequestStartsAnother) {
    ASSERT_TRUE(ask());
    stop_preview_service();
    use_fake("silent");
    footage::testing::write_bytes(data_root() / "footage.log", "old errors");
    // Short: whether the fake got to read the request before it was
    // stopped doesn't matter to what follows.
    auto r = ask("basic", 300ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "timeout");
    EXPECT_EQ(preview_service_pid_for_tests(), -1) << "stopped at the time-out";
    EXPECT_EQ(cv::testing::read_text(data_root() / "footage.log"), "") << "created anew";
    use_fake();
    ASSERT_TRUE(ask());
    auto lines = requests();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back()["id"].get<uint64_t>(), lines.front()["id"].get<uint64_t>() + 2)
        << "the timed-out request kept its id";
}

TEST_F(PreviewService, AServiceThatEndsFailsItsWaitingRequestsAtOnce) {
    use_fake("exit_on_request");
    auto r = ask("basic", 120s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "exited") << "not left to wait out its limit";

    // Killed from outside while two requests wait: both fail, the next
    // request starts a new service.
    use_fake("silent");
    auto a = std::async(std::launch::async, [&] { return ask("scrub", 120s); });
    while (requests().size() < 2) std::this_thread::sleep_for(20ms);
    auto b = std::async(std::launch::async, [&] { return ask("view", 120s); });
    while (requests().size() < 3) std::this_thread::sleep_for(20ms);
    int pid = preview_service_pid_for_tests();
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    EXPECT_EQ(a.get().error(), "exited");
    EXPECT_EQ(b.get().error(), "exited");
    use_fake();
    EXPECT_TRUE(ask());
    EXPECT_NE(preview_service_pid_for_tests(), pid);
}

TEST_F(PreviewService, AServiceNobodyCanReadIsEndedInsteadOfWaitedOn) {
    use_fake("close_stdout");
    for (int i = 0; i < 2; ++i) {
        auto r = ask("basic", 120s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "exited");
    }
}

TEST_F(PreviewService, AnOldReaderEndingLateFailsOnlyItsOwnProcesssRequests) {
    // The first process's output stays open 2 s after it is stopped; the
    // request to the next process outlasts that and still gets its answer.
    use_fake("linger");
    ASSERT_TRUE(ask());
    stop_preview_service();
    use_fake("", 3000);
    auto r = ask("scrub", 120s);
    EXPECT_TRUE(r) << r.error();
}

TEST_F(PreviewService, NoEngineOrAReplacedHelperIsNotInstalled) {
    env_.set("CV_FOOT_PY", (home_ / "no-python").string());
    auto r = ask();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "not_installed");

    use_fake("silent");
    start_preview_service_guard();
    auto waiting = std::async(std::launch::async, [&] { return ask("view", 120s); });
    while (requests().empty()) std::this_thread::sleep_for(20ms);
    modules::helper_replacing().store(true);
    EXPECT_EQ(waiting.get().error(), "exited") << "the guard stopped the service";
    EXPECT_EQ(ask().error(), "not_installed");
    modules::helper_replacing().store(false);
    use_fake();
    EXPECT_TRUE(ask());
}

TEST_F(PreviewService, TheHelperEnginesStopEndsTheService) {
    EXPECT_FALSE(stop_preview_service());
    ASSERT_TRUE(ask());
    int pid = preview_service_pid_for_tests();
    ASSERT_GT(pid, 0);
    modules::stop_helper_engines();
    EXPECT_EQ(preview_service_pid_for_tests(), -1);
    EXPECT_NE(::kill(pid, 0), 0) << "its process has ended";
}

}  // namespace
}  // namespace cv::previews
