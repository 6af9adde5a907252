// The preview worker: which job it chooses, how a job's outcome lands in the
// item and the cache, thumbnail jobs, and the queue commands that feed it.
#include "previews/worker.h"

#include <gtest/gtest.h>

#include <future>
#include <utility>

#include "footage/cache_files.h"
#include "footage/library.h"
#include "footage/snapshot.h"
#include "previews/cache.h"
#include "previews/inflight.h"
#include "previews/queue.h"
#include "previews/test_support.h"

namespace cv::previews {
namespace {

using namespace std::chrono_literals;
using footage::FootageStore;

FootItem clip(const std::string& id, uint64_t mtime, bool ready = false) {
    FootItem i;
    i.id = id;
    i.path = "/clips/" + id + ".mov";
    i.name = "name-" + id;
    i.mtime = mtime;
    i.ready = ready;
    return i;
}

class Worker : public testing::PreviewTest {
  protected:
    // As a scan adds an item: the worker hears of it.
    void add(const FootItem& item) {
        footage::with_footage([&](FootageStore& s) { s.items[item.id] = item; });
        invalidate_preview_choice();
    }
    FootItem item(const std::string& id) {
        return footage::with_footage([&](FootageStore& s) { return s.items.at(id); });
    }
    // The job the worker would take now, released again.
    std::string next() {
        auto job = footage::with_footage([](FootageStore& s) {
            return choose_preview_job(s, std::chrono::steady_clock::now());
        });
        if (!job) return "-";
        footage::with_footage([&](FootageStore& s) { s.preview_busy.erase(job->id); });
        release_preview_job(job->id, job->kind);
        return job->id + ":" + std::string(kind_name(job->kind));
    }
    template <class F>
    void state(F&& f) {
        footage::with_footage(std::forward<F>(f));
    }
    uint64_t count() {
        return footage::with_footage([](FootageStore& s) { return s.cache_bytes; });
    }
    void put_real_file(FootItem& i) {
        i.path = (home_ / (i.id + ".mov")).string();
        footage::testing::write_bytes(i.path, "clip");
    }
};

TEST_F(Worker, TheFrontQueueComesFirstAndDropsWhatIsDoneOrTriedAndFailed) {
    FootItem done = clip("done", 1, true);
    done.preview = "p.mp4";
    FootItem still = clip("still", 1, true);
    still.still = true;
    FootItem failed = clip("failed", 1);
    failed.err = "broken";
    add(done);
    add(still);
    add(failed);
    add(clip("new", 1));
    add(clip("newest", 9));
    state([](FootageStore& s) {
        s.front_queue = {"gone", "done", "still", "failed", "new"};
        s.front_tried.insert("failed");
    });
    EXPECT_EQ(next(), "new:basic");
    EXPECT_EQ(next(), "newest:basic") << "then the library, newest first";
    state([](FootageStore& s) {
        s.front_queue = {"failed"};
        s.front_tried.clear();
    });
    EXPECT_EQ(next(), "failed:basic") << "a failed item gets one more try from the front";
    state([](FootageStore& s) { s.front_queue = {"failed"}; });
    EXPECT_EQ(next(), "newest:basic") << "but not two";
}

TEST_F(Worker, TheLoopQueueTakesOnlyReadyMovingItemsWithoutASheet) {
    fs::path sheet = home_ / "l.jpg";
    footage::testing::write_bytes(sheet, "x");
    FootItem with_sheet = clip("sheet", 1, true);
    with_sheet.loop = footage::Loop{sheet.string()};
    FootItem stale = clip("stale", 1, true);
    stale.loop = footage::Loop{(home_ / "gone.jpg").string()};
    add(with_sheet);
    add(stale);
    add(clip("unready", 1));
    add(clip("failedloop", 1, true));
    state([](FootageStore& s) {
        for (auto& [id, i] : s.items) i.play_original = true;  // nothing else to do
        s.items["unready"].ready = false;
        s.items["unready"].err = "x";
        s.loop_queue = {"unready", "sheet", "failedloop", "stale"};
        s.failed_jobs.insert({"failedloop", PreviewKind::loop});
    });
    EXPECT_EQ(next(), "stale:loop");
    EXPECT_EQ(next(), "-");
}

TEST_F(Worker, ThePassPreparesBasicsAlwaysAndScrubThenViewWhilePreparingAll) {
    FootItem ready = clip("ready", 5, true);
    ready.preview = "p.mp4";
    FootItem orig = clip("orig", 7, true);
    orig.play_original = true;
    orig.scrub = footage::Scrub{"s.jpg"};
    add(ready);
    add(orig);
    add(clip("old", 1));
    add(clip("young", 3));
    EXPECT_EQ(next(), "young:basic");
    state([](FootageStore& s) { s.items["young"].ready = true, s.items["young"].preview = "p"; });
    EXPECT_EQ(next(), "old:basic");
    state([](FootageStore& s) { s.items["old"].ready = true, s.items["old"].preview = "p"; });
    EXPECT_EQ(next(), "-") << "scrub and view wait for prepare-all";

    state([](FootageStore& s) { s.conf.all = true; });
    EXPECT_EQ(next(), "ready:scrub") << "the newest item without its sheet";
    state([](FootageStore& s) { s.failed_jobs.insert({"ready", PreviewKind::scrub}); });
    EXPECT_EQ(next(), "ready:view") << "a failed sheet moves on to the view";
    state([](FootageStore& s) { s.items["ready"].view = "v.mp4"; });
    EXPECT_EQ(next(), "young:scrub") << "the playing original needs no view";

    // The front end's thumbnails hold scrub and view back for 30 s.
    state([](FootageStore& s) { s.thumbs_asked_at = std::chrono::steady_clock::now(); });
    EXPECT_EQ(next(), "-");
    state([](FootageStore& s) { s.thumbs_asked_at = std::chrono::steady_clock::now() - 31s; });
    EXPECT_EQ(next(), "young:scrub");
    // An on-demand request making that sheet keeps the pass off it.
    ASSERT_TRUE(claim_preview_job("young", PreviewKind::scrub));
    EXPECT_EQ(next(), "old:scrub");
    release_preview_job("young", PreviewKind::scrub);
}

// A library the engine cannot read: every job fails. The pass lists its
// candidates once and then takes them in order, and the progress that
// follows each job counts the items by source again only after a while: no
// failure costs another walk of every item.
TEST_F(Worker, FailedJobsCostNoWalkOfTheLibrary) {
    struct Case {
        std::string what;
        bool ready;  // a basic preview there: scrub and view are what is left
        bool all;
        std::vector<std::string> jobs;  // in the order the pass takes them
    };
    const std::vector<Case> cases = {
        {"basics", false, false, {"fail3:basic", "fail2:basic", "fail1:basic", "fail0:basic"}},
        {"basics while preparing all",
         false,
         true,
         {"fail3:basic", "fail2:basic", "fail1:basic", "fail0:basic"}},
        {"sheets and views",
         true,
         true,
         {"fail3:scrub", "fail3:view", "fail2:scrub", "fail2:view", "fail1:scrub", "fail1:view",
          "fail0:scrub", "fail0:view"}},
    };
    set_local_check_for_tests([](const std::string&) { return true; });
    for (const auto& c : cases) {
        rebuild();
        fs::remove(log_);
        for (int n = 0; n < 4; ++n) {
            FootItem i = clip("fail" + std::to_string(n), 10 + n, c.ready);
            if (c.ready) i.preview = "p.mp4";
            // Failures on files that are there: those stick.
            put_real_file(i);
            add(i);
        }
        state([&](FootageStore& s) { s.conf.all = c.all; });
        const uint64_t walks = preview_choice_walks();
        const uint64_t state_walks = footage::footage_state_walks();
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> done;
        for (size_t n = 0; n < c.jobs.size(); ++n) {
            ASSERT_EQ(preview_worker_pass(), PassOutcome::job) << c.what;
            auto req = requests().back();
            done.push_back(fs::path(req["path"].get<std::string>()).stem().string() + ":" +
                           req["cmd"].get<std::string>());
        }
        EXPECT_EQ(preview_worker_pass(), PassOutcome::idle) << c.what;
        EXPECT_EQ(done, c.jobs) << c.what;
        EXPECT_LE(preview_choice_walks() - walks, 1u) << c.what << ": walks of the library";
        // Bounded by the time taken (a walk a second at most), not by the jobs.
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
        EXPECT_LE(footage::footage_state_walks() - state_walks, 2u + static_cast<uint64_t>(secs))
            << c.what << ": walks to count the items by source";
    }
}

TEST_F(Worker, AFullCacheStopsPreparingAllButNotBasics) {
    FootItem ready = clip("ready", 5, true);
    ready.preview = "p.mp4";
    add(ready);
    state([](FootageStore& s) {
        s.conf.all = true;
        s.cache_bytes = s.conf.cache_limit;
    });
    EXPECT_EQ(next(), "-");
    bool all = true, full = false;
    state([&](FootageStore& s) { all = s.conf.all, full = s.full; });
    EXPECT_FALSE(all);
    EXPECT_TRUE(full);
    EXPECT_NE(cv::testing::read_text(state_dir() / "footage.json").find("\"all\": false"),
              std::string::npos);
    add(clip("new", 9));
    EXPECT_EQ(next(), "new:basic");
}

TEST_F(Worker, TheBatchCountsItsJobsAndEndsWithOneState) {
    add(clip("a", 1));
    add(clip("b", 2));
    set_local_check_for_tests([](const std::string&) { return true; });
    EXPECT_EQ(preview_worker_pass(), PassOutcome::job);
    auto states = events_.named("footage-state");
    ASSERT_GE(states.size(), 1u);
    EXPECT_EQ(json::dump(states[0].payload["prep"]), R"({"done":0,"total":2,"current":"name-b"})");
    EXPECT_EQ(preview_worker_pass(), PassOutcome::job);
    events_.clear();
    EXPECT_EQ(preview_worker_pass(), PassOutcome::idle);
    states = events_.named("footage-state");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(json::dump(states[0].payload["prep"]), R"({"done":0,"total":0,"current":""})");
    events_.clear();
    EXPECT_EQ(preview_worker_pass(), PassOutcome::idle);
    EXPECT_TRUE(events_.named("footage-state").empty()) << "an idle worker publishes nothing";
}

TEST_F(Worker, ABasicAnswerFillsTheItemAndCountsItsFiles) {
    FootItem a = clip("a", 1);
    put_real_file(a);
    add(a);
    EXPECT_EQ(preview_worker_pass(), PassOutcome::job);
    auto i = item("a");
    EXPECT_TRUE(i.ready);
    EXPECT_EQ(i.w, 640u);
    EXPECT_EQ(i.poster, (cache_dir() / "posters/a.webp").string());
    EXPECT_EQ(i.preview, (cache_dir() / "proxies/a_proxy.mp4").string());
    EXPECT_EQ(count(), 600u);
    auto items = events_.named("footage-items");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].payload["items"][0]["ready"], true);
    auto req = requests().at(0);
    EXPECT_EQ(
        json::dump(req),
        json::dump(Json::parse(R"({"cmd":"basic","path":")" + a.path + R"(","key":"a","out":")" +
                               cache_dir().string() + R"(","id":)" +
                               std::to_string(req["id"].get<uint64_t>()) + "}")));
}

TEST_F(Worker, OutcomesOtherThanAnAnswer) {
    struct Case {
        std::string what;
        std::string file;  // "" : the job's file is missing
        std::string mode;
        PreviewKind kind;
        std::string err;  // the item's err afterwards
        bool failed_pair;
        bool engine;
        bool requested;
    };
    const std::vector<Case> cases = {
        // A file that is away (an unplugged drive) is no verdict: its item
        // waits for a scan to find it, and no kind is remembered as failed.
        {"a missing file waits for its scan, nothing sent", "", "", PreviewKind::basic, "absent",
         false, false, false},
        {"a sheet of a missing file waits too", "", "", PreviewKind::scrub, "absent", false, false,
         false},
        {"a service error lands in err", "fail", "", PreviewKind::basic, "broken clip", false,
         false, true},
        {"a failed view is remembered", "fail", "", PreviewKind::view, "", true, false, true},
        {"exited is an ordinary failure", "x", "exit_on_request", PreviewKind::scrub, "", true,
         false, true},
        {"no engine changes nothing", "x", "no-engine", PreviewKind::basic, "", false, true, false},
    };
    for (const auto& c : cases) {
        rebuild();
        fs::remove(log_);
        use_fake(c.mode);
        if (c.mode == "no-engine") env_.set("CV_FOOT_PY", (home_ / "none").string());
        FootItem i = clip("i" + c.file, 1, c.kind != PreviewKind::basic);
        if (!c.file.empty()) put_real_file(i);
        add(i);
        state([&](FootageStore& s) { s.preview_busy.insert(i.id); });
        bool engine = run_preview_job({i.id, i.path, c.kind});
        EXPECT_EQ(engine, c.engine) << c.what;
        EXPECT_EQ(item(i.id).err, c.err) << c.what;
        bool pair = footage::with_footage([&](FootageStore& s) {
            return s.failed_jobs.contains({i.id, c.kind});
        });
        EXPECT_EQ(pair, c.failed_pair) << c.what;
        EXPECT_EQ(!requests().empty(), c.requested) << c.what;
        EXPECT_EQ(footage::with_footage(
                      [](FootageStore& s) { return s.prep_done == 1 && s.preview_busy.empty(); }),
                  true)
            << c.what;
    }
    EXPECT_TRUE(is_engine_failure("exited", true));
    EXPECT_TRUE(is_engine_failure("spawn: No such file (os error 2)", false));
    EXPECT_FALSE(is_engine_failure("timeout", true));
}

TEST_F(Worker, AnAnswerWithoutProxyOrOriginalIsNotAskedForAgain) {
    FootItem i = clip("noproxy", 1);
    put_real_file(i);
    i.path = (home_ / "noproxy.mov").string();
    add(i);
    EXPECT_EQ(preview_worker_pass(), PassOutcome::job);
    EXPECT_TRUE(item("noproxy").ready);
    EXPECT_EQ(next(), "-");
    // Asking for it without front forgets that, and it runs once more.
    footage_prepare({"noproxy"}, false);
    state([](FootageStore& s) { s.conf.all = true; });
    EXPECT_EQ(next(), "noproxy:basic");
}

TEST_F(Worker, AViewAnswerWithoutAViewIsNotAskedForAgain) {
    use_fake("no_view");
    FootItem i = clip("v", 1, true);
    put_real_file(i);
    i.preview = "p.mp4";
    i.scrub = footage::Scrub{"s.jpg"};
    add(i);
    state([](FootageStore& s) { s.conf.all = true; });
    EXPECT_EQ(preview_worker_pass(), PassOutcome::job);
    EXPECT_EQ(item("v").view, "");
    EXPECT_EQ(next(), "-");
}

TEST_F(Worker, AfterAnEngineFailureTheSameJobIsChosenAgain) {
    env_.set("CV_FOOT_PY", (home_ / "none").string());
    FootItem i = clip("a", 1);
    put_real_file(i);
    add(i);
    EXPECT_EQ(preview_worker_pass(), PassOutcome::engine_failure);
    EXPECT_EQ(item("a").err, "");
    EXPECT_EQ(next(), "a:basic");
}

TEST_F(Worker, EvictsAfterAJobUnlessPreparingAllAndNeverTheJobsOwnFiles) {
    FootItem old = clip("old", 1, true);
    old.view = (cache_dir() / "view/old_view.mp4").string();
    footage::testing::write_bytes(old.view, std::string(500, 'x'));
    add(old);
    FootItem a = clip("a", 2);
    put_real_file(a);
    add(a);
    state([](FootageStore& s) {
        s.conf.cache_limit = 1000;
        s.cache_bytes = 500;
        s.used["old"] = 1;
    });
    state([](FootageStore& s) { s.conf.all = true; });
    EXPECT_EQ(preview_worker_pass(), PassOutcome::job);
    EXPECT_EQ(count(), 1100u) << "prepare-all runs no eviction";
    EXPECT_TRUE(fs::exists(old.view));
    state([](FootageStore& s) { s.conf.all = false; });
    FootItem b = clip("b", 3);
    put_real_file(b);
    add(b);
    EXPECT_EQ(preview_worker_pass(), PassOutcome::job);
    EXPECT_FALSE(fs::exists(old.view)) << "the oldest use goes";
    EXPECT_TRUE(fs::exists(item("b").preview)) << "the job's own proxy stays";
    EXPECT_EQ(item("old").view, "");
}

TEST_F(Worker, ThumbnailsAnswerCachedPostersAtOnceThenRunTheFirstMissingOne) {
    footage::testing::write_bytes(cache_dir() / "posters/t1.webp", "cached");
    fs::path loose = home_ / "loose.mov";
    footage::testing::write_bytes(loose, "clip");
    FootItem owner = clip("t3", 1);
    add(owner);
    state([&](FootageStore& s) {
        s.thumb_queue = {
            {"t1", "/x/one.mov"}, {"t2", (home_ / "gone.mov").string()}, {"t3", loose.string()}};
        s.cache_bytes = 50;
    });
    EXPECT_EQ(preview_worker_pass(), PassOutcome::thumb);
    auto thumbs = events_.named("footage-thumb");
    ASSERT_EQ(thumbs.size(), 2u);
    EXPECT_EQ(json::dump(thumbs[0].payload), R"({"path":"/x/one.mov","id":"t1","poster":")" +
                                                 (cache_dir() / "posters/t1.webp").string() +
                                                 R"(","err":""})");
    EXPECT_EQ(json::dump(thumbs[1].payload),
              R"({"path":")" + (home_ / "gone.mov").string() +
                  R"(","id":"t2","poster":"","err":"cloud","dur":0.0})");
    EXPECT_TRUE(requests().empty());

    events_.clear();
    EXPECT_EQ(preview_worker_pass(), PassOutcome::thumb);
    auto names = events_.names();
    ASSERT_EQ(names, (std::vector<std::string>{"footage-thumb", "footage-items"}));
    auto made = events_.named("footage-thumb")[0].payload;
    EXPECT_EQ(made["poster"], (cache_dir() / "posters/t3.webp").string());
    EXPECT_EQ(made["dur"], 4.0);
    EXPECT_EQ(item("t3").poster, (cache_dir() / "posters/t3.webp").string());
    EXPECT_EQ(count(), 150u);
    // A poster that was there when the run began (a basic job made it
    // meanwhile) is counted by the difference, not twice.
    footage::testing::write_bytes(cache_dir() / "posters/t4.webp", std::string(70, 'p'));
    run_thumb_job({"t4", loose.string()});
    EXPECT_EQ(count(), 180u);
}

TEST_F(Worker, QueueCommandsEditTheJobFields) {
    std::vector<std::string> many;
    for (int i = 0; i < 301; ++i) many.push_back("n" + std::to_string(i));
    add(clip("a", 1));
    footage_prepare({"x", "y"}, true);
    footage_prepare({"a", "b", "a"}, true);
    auto front = footage::with_footage([](FootageStore& s) { return s.front_queue; });
    EXPECT_EQ(front, (std::deque<std::string>{"a", "b", "x", "y"}));
    EXPECT_TRUE(footage::with_footage(
        [](FootageStore& s) { return s.used.contains("a") && !s.used.contains("b"); }));
    footage_prepare(many, true);
    front = footage::with_footage([](FootageStore& s) { return s.front_queue; });
    EXPECT_EQ(front.size(), 300u);
    EXPECT_EQ(front.front(), "n0");
    EXPECT_EQ(front.back(), "n299");

    std::vector<std::string> loops;
    for (int i = 0; i < 45; ++i) loops.push_back("l" + std::to_string(i));
    footage_loop(loops);
    auto lq = footage::with_footage([](FootageStore& s) { return s.loop_queue; });
    ASSERT_EQ(lq.size(), 40u);
    EXPECT_EQ(lq.front(), "l5");
    EXPECT_EQ(lq.back(), "l44");
    for (int k = 0; k < 3; ++k)
        footage_loop(std::vector<std::string>(loops.begin(), loops.begin() + 40));
    EXPECT_LE(footage::with_footage([](FootageStore& s) { return s.loop_queue.size(); }), 80u);

    state([](FootageStore& s) {
        s.items["a"].err = "broken";
        s.front_tried.insert("a");
        s.failed_jobs.insert({"a", PreviewKind::view});
        s.full = true;
    });
    footage_prepare({"a"}, false);
    EXPECT_EQ(item("a").err, "");
    EXPECT_FALSE(
        footage::with_footage([](FootageStore& s) { return s.front_tried.contains("a"); }));

    events_.clear();
    footage_prepare_all(false);
    EXPECT_TRUE(footage::with_footage(
        [](FootageStore& s) { return !s.full && s.failed_jobs.size() == 1 && !s.conf.all; }));
    footage_prepare_all(true);
    EXPECT_TRUE(
        footage::with_footage([](FootageStore& s) { return s.failed_jobs.empty() && s.conf.all; }));
    EXPECT_EQ(events_.named("footage-state").size(), 2u);
    EXPECT_NE(cv::testing::read_text(state_dir() / "footage.json").find("\"all\": true"),
              std::string::npos);
}

TEST_F(Worker, AvailabilityFollowsTheEngine) {
    EXPECT_TRUE(footage_available());
    install_footage_previews();
    EXPECT_TRUE(footage::current_state().available);
    env_.set("CV_FOOT_PY", (home_ / "none").string());
    EXPECT_FALSE(footage_available());
    EXPECT_FALSE(footage::current_state().available);
}

TEST_F(Worker, AWakeDuringWorkEndsTheNextWaitAtOnce) {
    wake_preview_worker();
    EXPECT_TRUE(wait_for_preview_wake(600s));  // at once: the flag was set
}

TEST_F(Worker, TheLibraryPassWaitsForTheScansAndTheirEndWakesIt) {
    install_footage_previews();  // the scans reach the worker
    add(clip("new", 9));
    add(clip("asked", 1));
    std::promise<void> started, release;
    std::shared_future<void> go = release.get_future().share();
    footage::set_scan_gate_for_tests([&, once = true](const std::string&) mutable {
        if (!std::exchange(once, false)) return;
        started.set_value();
        go.wait();
    });
    ASSERT_TRUE(footage::add_source(dir("src").string(), std::nullopt));
    started.get_future().wait();
    EXPECT_EQ(next(), "-") << "the library's pass waits while a source is scanned";
    state([](FootageStore& s) { s.front_queue = {"asked"}; });
    EXPECT_EQ(next(), "asked:basic") << "a tile the page asked for does not";
    (void)wait_for_preview_wake(0ms);  // no wake from before the scan's end
    release.set_value();
    ASSERT_TRUE(footage::wait_footage_scans_idle());
    footage::set_scan_gate_for_tests(nullptr);
    EXPECT_TRUE(wait_for_preview_wake(60s)) << "the scans' end wakes the worker";
    EXPECT_EQ(next(), "new:basic");
}

}  // namespace
}  // namespace cv::previews
