// The search service client against the helper stand-in: the line protocol,
// ids, replies in any order, failures, restarts and the service's set-up.
#include "aisearch/service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <sstream>
#include <thread>

#include "aisearch/test_support.h"
#include "core/test_fixtures.h"
#include "modules/helper.h"
#include "platform/process.h"
#include "testing/resolve_mock/fake_resolve.h"

namespace cv::aisearch {
namespace {

namespace fs = std::filesystem;

using cv::testing::eventually;
using cv::testing::read_text;
using testing::AiWorld;

Json req(const char* cmd) {
    Json r = Json::object();
    r["cmd"] = cmd;
    return r;
}

Json search(const std::string& text) {
    Json r = req("search");
    r["text"] = text;
    r["limit"] = 5;
    r["qx"] = nullptr;
    return r;
}

std::vector<std::string> raw_lines(const fs::path& log) {
    std::vector<std::string> out;
    std::istringstream in(read_text(log));
    for (std::string line; std::getline(in, line);)
        if (!line.starts_with("ENV ")) out.push_back(line);
    return out;
}

bool pid_alive(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) == 0;
}

TEST(HelperThreads, CountFollowsTheProcessors) {
    const std::vector<std::pair<unsigned, unsigned>> table = {
        {0, 2}, {4, 2}, {7, 2}, {8, 2}, {12, 3}, {16, 4}, {20, 5}, {24, 6}, {28, 6}, {64, 6}};
    for (auto [p, n] : table) EXPECT_EQ(helper_thread_count(p), n) << p;
}

TEST(HelperService, WritesOneCompactLineWithTheIdInPlaceAndSetsUpTheService) {
    AiWorld w;
    Json r = req("search");
    r["id"] = "mine";
    r["text"] = "C:\\sfx\\удар";
    r["limit"] = 3;
    auto reply = helper_request(r, 20);
    ASSERT_TRUE(reply) << reply.error();
    const auto lines = raw_lines(w.request_log);
    ASSERT_EQ(lines.size(), 1u);
    const uint64_t id = (*reply)["id"].get<uint64_t>();
    EXPECT_EQ(lines[0], "{\"cmd\":\"search\",\"id\":" + std::to_string(id) +
                            ",\"text\":\"C:\\\\sfx\\\\удар\",\"limit\":3}");

    const Json env = w.service_env();
    const std::string n = std::to_string(helper_thread_count(std::thread::hardware_concurrency()));
    EXPECT_EQ(env["HF_HUB_OFFLINE"], "1");
    EXPECT_EQ(env["CS_ONNX"], w.models_dir.string());
    EXPECT_EQ(env["CS_DATA"], w.data_root.string());
    EXPECT_EQ(env["PYTHONUTF8"], "1");
    EXPECT_EQ(env["PYTHONIOENCODING"], "utf-8");
    for (const char* k :
         {"CS_THREADS", "OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"})
        EXPECT_EQ(env[k], n) << k;
    EXPECT_EQ(read_text(w.data_root / "studio_helper.log"), "lbhelper serve: started\n");
}

TEST(HelperService, ConcurrentRequestsGetConsecutiveIdsAndTheirOwnReplies) {
    AiWorld w;
    w.env.set("CV_FAKE_AI_DELAY", "names:1500");
    auto slow = std::async(std::launch::async, [] {
        Json r = req("names");
        r["paths"] = Json::array({"/x/kick 01.wav"});
        return helper_request(r, 30);
    });
    ASSERT_TRUE(eventually([&] { return w.requests().size() == 1; }));
    auto quick = helper_request(search("kick"), 30);
    auto first = slow.get();
    ASSERT_TRUE(quick) << quick.error();
    ASSERT_TRUE(first) << first.error();
    // The quick one came back first, each with its own reply.
    EXPECT_TRUE((*quick)["items"].is_array());
    EXPECT_TRUE((*first)["items"].is_object());
    EXPECT_EQ((*quick)["id"].get<uint64_t>(), (*first)["id"].get<uint64_t>() + 1);
}

TEST(HelperService, FailedRepliesGiveTheirErrorText) {
    struct Case {
        const char* knob;
        const char* value;
        const char* error;
    };
    const std::vector<Case> table = {
        {"CV_FAKE_AI_FAIL", "search:no index yet", "no index yet"},
        {"CV_FAKE_AI_FAIL", "search:", ""},
        {"CV_FAKE_AI_NO_OK", "search", "error"},
    };
    for (const auto& c : table) {
        AiWorld w;
        w.env.set(c.knob, c.value);
        auto reply = helper_request(search("x"), 20);
        ASSERT_FALSE(reply) << c.value;
        EXPECT_EQ(reply.error(), c.error) << c.value;
    }
}

TEST(HelperService, UnusableLinesAreSkippedAndTheRightReplyStillArrives) {
    AiWorld w;
    w.env.set("CV_FAKE_AI_BAD_LINES", "1");
    w.sound("whoosh long.wav");
    Json index = req("index");
    index["roots"] = Json::array({w.library.string()});
    index["only"] = nullptr;
    ASSERT_TRUE(helper_request(index, 30));
    auto reply = helper_request(search("whoosh"), 20);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_FALSE(reply->contains("bad"));
    EXPECT_FALSE(reply->contains("x"));
    ASSERT_EQ((*reply)["items"].size(), 1u);
    EXPECT_EQ((*reply)["items"][0][0], (w.library / "whoosh long.wav").string());
}

TEST(HelperService, ProgressLinesBecomeEventsAsTheyCame) {
    AiWorld w;
    w.sound("a/one.wav");
    w.sound("a/two.wav");
    Json index = req("index");
    index["roots"] = Json::array({w.library.string()});
    index["only"] = nullptr;
    ASSERT_TRUE(helper_request(index, 30));
    std::vector<Json> progress;
    for (const auto& [name, payload] : w.events())
        if (name == "sfx-ai-progress") progress.push_back(payload);
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(json::dump(progress[0]), R"({"ev":"progress","done":0,"total":2})");
    EXPECT_EQ(json::dump(progress[2]), R"({"ev":"progress","done":2,"total":2})");
}

TEST(HelperService, ALateReplyAfterATimeoutIsDropped) {
    AiWorld w;
    w.env.set("CV_FAKE_AI_DELAY", "similar:1500");
    Json r = req("similar");
    r["path"] = "/x.wav";
    r["limit"] = 1;
    auto reply = helper_request(r, 1);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "timeout");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    auto next = helper_request(search("y"), 20);
    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE((*next)["items"].is_array());
    EXPECT_EQ(w.service_starts(), 1u);
}

TEST(HelperService, ACrashFailsItsRequestAndTheNextOneStartsAFreshService) {
    AiWorld w;
    w.env.set("CV_FAKE_AI_CRASH", "boom");
    ASSERT_TRUE(helper_request(search("first"), 20));
    cv::testing::write_text(w.data_root / "studio_helper.log", "old text\n");
    auto crashed = helper_request(search("boom"), 20);
    ASSERT_FALSE(crashed);
    EXPECT_EQ(crashed.error(), "helper exited");
    auto next = helper_request(search("after"), 20);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(w.service_starts(), 2u);
    EXPECT_EQ(read_text(w.data_root / "studio_helper.log"), "lbhelper serve: started\n");
}

// The old service's reader ends while a request already went to the new
// service: that request is not the old reader's to fail.
TEST(HelperService, AnEndedServicesReaderLeavesTheNewServicesRequestsAlone) {
    AiWorld w;
    w.env.set("CV_FAKE_AI_CRASH", "boom");
    w.env.set("CV_FAKE_AI_DELAY", "similar:800");
    std::mutex mu;
    std::condition_variable cv;
    bool old_ended = false, new_written = false;
    set_search_reader_end_hook([&](const std::function<void()>& drain) {
        std::unique_lock lock(mu);
        if (!old_ended) {
            old_ended = true;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(120), [&] { return new_written; });
        }
        lock.unlock();
        drain();
    });
    ASSERT_TRUE(helper_request(search("warm up"), 20));
    auto crashed =
        std::async(std::launch::async, [] { return helper_request(search("boom"), 30); });
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(120), [&] { return old_ended; }));
    }
    auto next = std::async(std::launch::async, [] {
        Json r = req("similar");
        r["path"] = "/x.wav";
        r["limit"] = 2;
        return helper_request(r, 30);
    });
    ASSERT_TRUE(eventually([&] {
        auto rs = w.requests();
        return w.service_starts() == 2 && !rs.empty() && rs.back()["cmd"] == "similar";
    }));
    {
        std::lock_guard lock(mu);
        new_written = true;
    }
    cv.notify_all();
    auto failed = crashed.get();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "helper exited");
    auto answered = next.get();
    EXPECT_TRUE(answered) << answered.error();
}

TEST(HelperService, StoppingFailsTheWaitingRequestAndTheNextRequestRestarts) {
    AiWorld w;
    w.env.set("CV_FAKE_AI_DELAY", "search:5000");
    w.env.set("CV_FAKE_AI_PID", (w.tmp / "pid").string());
    auto waiting = std::async(std::launch::async, [] { return helper_request(search("x"), 30); });
    ASSERT_TRUE(eventually([&] { return w.requests().size() == 1; }));
    const pid_t first = std::stoi(read_text(w.tmp / "pid"));
    EXPECT_TRUE(stop_search_service());
    EXPECT_FALSE(pid_alive(first));
    auto failed = waiting.get();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "helper exited");
    w.env.set("CV_FAKE_AI_DELAY", std::nullopt);
    EXPECT_TRUE(helper_request(search("y"), 20));
    EXPECT_EQ(w.service_starts(), 2u);
    EXPECT_FALSE(stop_search_service() && stop_search_service());
}

// A service whose input broke is ended, never left running beside the next.
TEST(HelperService, AServiceThatNoLongerReadsIsEndedWhenAWriteFails) {
    AiWorld w;
    w.env.set("CV_FAKE_AI_DEAF", "pause");
    w.env.set("CV_FAKE_AI_PID", (w.tmp / "pid").string());
    ASSERT_TRUE(helper_request(req("pause"), 20));
    const pid_t deaf = std::stoi(read_text(w.tmp / "pid"));
    ASSERT_TRUE(
        eventually([&] { return helper_request(search("x"), 2).error() == "helper"; }, 20000));
    EXPECT_FALSE(pid_alive(deaf));
    auto next = helper_request(search("y"), 20);
    EXPECT_TRUE(next) << next.error();
}

TEST(HelperService, StartFailuresComeBeforeAnythingRuns) {
    {
        AiWorld w(true, false);
        auto r = helper_request(search("x"), 5);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "models");
        EXPECT_EQ(w.service_starts(), 0u);
    }
    {
        AiWorld w(false, true);
        auto r = helper_request(search("x"), 5);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "helper");
    }
}

// What the program's end relies on: the service ends when its input closes,
// also in the middle of an index run.
TEST(HelperStandIn, EndsWhenItsInputClosesDuringAnIndexRun) {
    AiWorld w;
    for (int i = 0; i < 5; ++i) w.sound("slow/" + std::to_string(i) + ".wav");
    platform::SpawnOptions o;
    o.argv = {(w.helper_dir / "lbhelper").string(), "serve"};
    o.env_set = {{"CS_DATA", w.data_root.string()}, {"CV_FAKE_AI_FILE_MS", "2000"}};
    o.pipe_stdin = true;
    o.pipe_stdout = true;
    o.pipe_stderr = false;
    auto child = platform::spawn_process(o);
    ASSERT_TRUE(child) << child.error();
    const std::string line =
        R"({"cmd":"index","roots":[")" + w.library.string() + R"("],"only":null,"id":1})" + "\n";
    ASSERT_TRUE(platform::write_to_pipe(child->stdin_fd, line));
    ASSERT_TRUE(eventually([&] { return w.requests().size() == 1; }));
    ::close(child->stdin_fd);
    EXPECT_TRUE(
        eventually([&] { return platform::try_wait_process(child->pid).has_value(); }, 10000));
    if (!platform::try_wait_process(child->pid)) {
        platform::kill_process_tree(child->pid);
        platform::wait_process(child->pid);
    }
    ::close(child->stdout_fd);
}

TEST(HelperService, WaitsWhileTheHelperIsReplacedThenGoesOn) {
    AiWorld w;
    modules::helper_replacing() = true;
    std::thread clear([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        modules::helper_replacing() = false;
    });
    auto r = helper_request(search("x"), 20);
    clear.join();
    EXPECT_TRUE(r) << r.error();
}

TEST(HelperService, TheModuleHandOverStopsTheService) {
    AiWorld w;
    w.env.set("CV_FAKE_AI_DELAY", "search:5000");
    auto waiting = std::async(std::launch::async, [] { return helper_request(search("x"), 30); });
    ASSERT_TRUE(eventually([&] { return w.requests().size() == 1; }));
    modules::stop_helper_engines();
    auto failed = waiting.get();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "helper exited");
}

}  // namespace
}  // namespace cv::aisearch
