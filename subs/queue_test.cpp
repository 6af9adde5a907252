// The job queue with a scripted job body: threads per project, the one job
// lock, final states, recipe changes, cancellation.
#include "subs/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/events.h"
#include "subs/project.h"
#include "subs/test_support.h"

namespace cv::subs {
namespace {

using testing::SubsWorld;

// A job body that waits at a gate until the test opens it.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    int entered = 0;
    bool open = false;
    std::vector<std::pair<std::string, JobStartMode>> passes;
    void wait_entered(int n) {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return entered >= n; });
    }
    void release() {
        std::lock_guard lock(mu);
        open = true;
        cv.notify_all();
    }
    JobBody body(std::function<JobResult<>(const fs::path&, const std::string&)> after = {}) {
        return [this, after](const fs::path& dir, const std::string& id, JobStartMode mode,
                             std::vector<std::string>&, std::string& used) -> JobResult<> {
            used = normalize_recipe(read_project_recipe(dir));
            {
                std::unique_lock lock(mu);
                passes.emplace_back(id, mode);
                ++entered;
                cv.notify_all();
                cv.wait(lock, [&] { return open; });
            }
            if (after) return after(dir, id);
            return {};
        };
    }
};

Json fresh() {
    return Json{{"media", ""}, {"name", "x"}, {"recipe", ""}, {"state", "new"}};
}

TEST(Recipes, NormalizeAndRead) {
    EXPECT_EQ(normalize_recipe("bold_1-a"), "bold_1-a");
    EXPECT_EQ(normalize_recipe(std::string(39, 'a')), std::string(39, 'a'));
    for (std::string bad :
         {std::string(40, 'a'), std::string("a b"), std::string(""), std::string("жирный")})
        EXPECT_EQ(normalize_recipe(bad), "base") << bad;
    SubsWorld w(false);
    EXPECT_EQ(read_project_recipe(w.project("A", Json{{"recipe", 5}})), "base");
    EXPECT_EQ(read_project_recipe(w.project("B", Json{{"recipe", "neon"}})), "neon");
}

TEST(Queue, OneThreadPerProjectAndFinalDone) {
    SubsWorld w(false);
    Gate gate;
    set_job_body_for_tests(gate.body());
    fs::path dir = w.project("A", fresh());
    start_subs_queue("A", JobStartMode::Full);
    gate.wait_entered(1);
    EXPECT_TRUE(is_subs_project_running("A"));
    start_subs_queue("A", JobStartMode::Full);  // the live thread stays the only one
    gate.release();
    wait_queue_idle_for_tests();
    EXPECT_EQ(gate.passes.size(), 1u);
    Json r = read_project_json(dir);
    EXPECT_EQ(r["state"], "done");
    EXPECT_EQ(r["err"], "");
    EXPECT_EQ(w.stages("A"), (std::vector<std::string>{"queue", "done", "done"}));
    EXPECT_FALSE(is_subs_project_running("A"));
}

// The page reads the project when the final event comes: by then the job
// is over, whatever its end, so the project shows as idle.
TEST(Queue, AFinalEventFindsTheProjectIdle) {
    SubsWorld w(false);
    std::mutex mu;
    std::vector<std::string> seen;
    set_event_sink([&](std::string_view name, const Json& p, std::string_view) {
        if (name != "subs-progress" || p["stage"] == "queue") return;
        std::string id = p["id"];
        std::lock_guard lock(mu);
        seen.push_back(id + " " + p["stage"].get<std::string>() +
                       (is_subs_project_running(id) ? " running" : " idle"));
    });
    const std::pair<std::string, JobResult<>> ends[] = {
        {"ok", {}},
        {"failed", std::unexpected(JobError{"no_speech", ""})},
        {"stopped", std::unexpected(JobError{"stopped", ""})},
    };
    for (const auto& [id, end] : ends) {
        w.project(id, fresh());
        set_job_body_for_tests([&](const fs::path&, const std::string&, JobStartMode,
                                   std::vector<std::string>&, std::string& used) -> JobResult<> {
            used = "base";
            return end;
        });
        start_subs_queue(id, JobStartMode::Full);
        wait_queue_idle_for_tests();
    }
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, (std::vector<std::string>{"ok done idle", "ok done idle", "failed error idle",
                                              "stopped stopped idle"}));
}

TEST(Queue, TheSecondProjectWaitsForTheJobLock) {
    SubsWorld w(false);
    Gate gate;
    set_job_body_for_tests(gate.body());
    fs::path a = w.project("A", fresh()), b = w.project("B", fresh());
    start_subs_queue("A", JobStartMode::Full);
    gate.wait_entered(1);
    start_subs_queue("B", JobStartMode::Full);
    while (read_project_json(b)["state"] != "queue") std::this_thread::yield();
    {
        std::lock_guard lock(gate.mu);
        EXPECT_EQ(gate.entered, 1) << "B waits for the lock";
    }
    gate.release();
    wait_queue_idle_for_tests();
    ASSERT_EQ(gate.passes.size(), 2u);
    EXPECT_EQ(gate.passes[0].first, "A");
    EXPECT_EQ(read_project_json(b)["state"], "done");
}

TEST(Queue, RecipeChangedDuringARunGivesOneMorePass) {
    SubsWorld w(false);
    Gate gate;
    set_job_body_for_tests(gate.body());
    fs::path dir = w.project("A", fresh());
    start_subs_queue("A", JobStartMode::Full, "neon");
    gate.wait_entered(1);
    update_project_json(dir, [](Json& r) { r["recipe"] = "bold"; });
    gate.release();
    wait_queue_idle_for_tests();
    ASSERT_EQ(gate.passes.size(), 2u);
    EXPECT_EQ(gate.passes[1].second, JobStartMode::RestyleKeepEdits);
    EXPECT_EQ(read_project_json(dir)["recipe"], "bold");
    // Back to the running recipe before the pass ends: no extra pass.
    Gate g2;
    set_job_body_for_tests(g2.body());
    start_subs_queue("A", JobStartMode::Full);
    g2.wait_entered(1);
    update_project_json(dir, [](Json& r) { r["recipe"] = "neon"; });
    update_project_json(dir, [](Json& r) { r["recipe"] = "bold"; });
    g2.release();
    wait_queue_idle_for_tests();
    EXPECT_EQ(g2.passes.size(), 1u);
}

TEST(Queue, FailuresAndStops) {
    SubsWorld w(false);
    struct Case {
        JobError error;
        const char* state;
        std::vector<std::string> stages;
    } cases[] = {
        {{"no_speech", "Речь не найдена"}, "error", {"queue", "error"}},
        {{"stopped", ""}, "stopped", {"queue", "stopped"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string id = "P" + std::to_string(n++);
        fs::path dir = w.project(id, fresh());
        set_job_body_for_tests(
            [&](const fs::path&, const std::string&, JobStartMode, std::vector<std::string>&,
                std::string&) -> JobResult<> { return std::unexpected(c.error); });
        start_subs_queue(id, JobStartMode::Full);
        wait_queue_idle_for_tests();
        Json r = read_project_json(dir);
        EXPECT_EQ(r["state"], c.state);
        EXPECT_EQ(r["err"], c.state == std::string("error") ? c.error.code : "");
        EXPECT_EQ(r["err_text"], c.state == std::string("error") ? c.error.text : "");
        EXPECT_EQ(w.stages(id), c.stages);
    }
    // The event of a failure carries its code.
    EXPECT_EQ(w.events("P0").back().text, "no_speech");
}

TEST(Queue, CancelMarksAndAGoneProject) {
    SubsWorld w(false);
    // No job, no engine: only the mark, which the next start clears.
    cancel_project_job(JobKind::subs, "A");
    EXPECT_TRUE(is_project_cancelled(JobKind::subs, "A"));
    fs::path dir = w.project("A", fresh());
    set_job_body_for_tests([](const fs::path&, const std::string& id, JobStartMode,
                              std::vector<std::string>&, std::string& used) -> JobResult<> {
        used = "base";
        if (is_project_cancelled(JobKind::subs, id))
            return std::unexpected(JobError{"stopped", ""});
        return {};
    });
    start_subs_queue("A", JobStartMode::Full);
    wait_queue_idle_for_tests();
    EXPECT_EQ(read_project_json(dir)["state"], "done");
    // A project whose record went before its thread started ends silently.
    start_subs_queue("Gone", JobStartMode::Full);
    wait_queue_idle_for_tests();
    EXPECT_FALSE(is_subs_project_running("Gone"));
    EXPECT_TRUE(w.events("Gone").empty());
}

TEST(Queue, AStartWhileACancelledJobEndsRunsAfterIt) {
    SubsWorld w(false);
    Gate gate;
    std::atomic<int> passes{0};
    set_job_body_for_tests(gate.body([&](const fs::path&, const std::string& id) -> JobResult<> {
        ++passes;
        if (is_project_cancelled(JobKind::subs, id))
            return std::unexpected(JobError{"stopped", ""});
        return {};
    }));
    fs::path dir = w.project("A", fresh());
    start_subs_queue("A", JobStartMode::Full);
    gate.wait_entered(1);
    cancel_project_job(JobKind::subs, "A");
    start_subs_queue("A", JobStartMode::Restyle, "neon");  // answered at once; runs next
    gate.release();
    wait_queue_idle_for_tests();
    EXPECT_EQ(passes.load(), 2);
    ASSERT_EQ(gate.passes.size(), 2u);
    EXPECT_EQ(gate.passes[1].second, JobStartMode::Restyle);
    Json r = read_project_json(dir);
    EXPECT_EQ(r["state"], "done");
    EXPECT_EQ(r["recipe"], "neon");
    EXPECT_FALSE(is_project_cancelled(JobKind::subs, "A"));
}

}  // namespace
}  // namespace cv::subs
