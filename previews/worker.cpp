#include "previews/worker.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "footage/snapshot.h"
#include "modules/helper.h"
#include "platform/timer.h"
#include "previews/engine.h"
#include "previews/inflight.h"
#include "previews/service.h"

namespace cv::previews {

namespace {

struct Wake {
    std::mutex mu;
    std::condition_variable cv;
    bool flag = false;
};
Wake& wake() {
    // Never destroyed: the worker waits on it until the process ends (a
    // condition variable destroyed under a waiter holds up the exit).
    static Wake& w = *new Wake;
    return w;
}

// Scrub sheets and views of the whole library wait this long after the
// front end last asked for thumbnails.
constexpr auto kThumbsHoldBack = std::chrono::seconds(30);
constexpr auto kIdleWait = std::chrono::seconds(30);
constexpr auto kNoEngineWait = std::chrono::seconds(15);
constexpr auto kReplacingWait = std::chrono::milliseconds(500);

bool entry_exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

bool is_basic_done(const FootItem& item) {
    return item.ready && (item.still || item.play_original || !item.preview.empty());
}

// The whole-library pass's candidates in the order it takes them: basic
// jobs first, then scrub sheets and views, each newest first (ties in the
// items map's order). The lists are built by one walk of the items and kept
// while nothing can have made new candidates: every such change (a scan, a
// queue command, prepare-all, an eviction, clearing the cache) wakes the
// worker or calls invalidate_preview_choice. Each entry is checked against
// its item again when it comes up, so items that got done, failed, busy or
// left meanwhile are passed over without another walk. Touched only under
// the footage lock.
struct Entry {
    std::string id;
    uint64_t mtime = 0;
    PreviewKind kind = PreviewKind::basic;
    bool dead = false;
};
struct Candidates {
    const FootageStore* store = nullptr;
    uint64_t epoch = 0;
    bool open = false;
    std::vector<Entry> basic, later;
    size_t basic_head = 0, later_head = 0;
};
Candidates& candidates() {
    static Candidates& c = *new Candidates;
    return c;
}
std::atomic<uint64_t> g_choice_epoch{1};
std::atomic<uint64_t> g_choice_walks{0};

// What the pass would make for this item now, busy and claims aside.
std::optional<PreviewKind> classify(const FootageStore& s, const std::string& id,
                                    const FootItem& item, bool open) {
    auto failed = [&](PreviewKind k) { return s.failed_jobs.contains({id, k}); };
    if (!item.err.empty()) return std::nullopt;
    if (!item.ready) return PreviewKind::basic;
    if (!open || item.still) return std::nullopt;
    if (!item.play_original && item.preview.empty() && !failed(PreviewKind::basic))
        return PreviewKind::basic;
    if (!item.scrub && !failed(PreviewKind::scrub)) return PreviewKind::scrub;
    if (item.play_original || !item.view.empty() || failed(PreviewKind::view)) return std::nullopt;
    return PreviewKind::view;
}

bool newer_first(const Entry& a, const Entry& b) {
    return a.mtime > b.mtime;
}

void rebuild(Candidates& c, const FootageStore& s, bool open) {
    c.store = &s;
    c.epoch = g_choice_epoch.load();
    c.open = open;
    c.basic.clear();
    c.later.clear();
    c.basic_head = c.later_head = 0;
    g_choice_walks.fetch_add(1);
    for (const auto& [id, item] : s.items) {
        auto kind = classify(s, id, item, open);
        if (!kind) continue;
        (*kind == PreviewKind::basic ? c.basic : c.later).push_back({id, item.mtime, *kind});
    }
    std::stable_sort(c.basic.begin(), c.basic.end(), newer_first);
    std::stable_sort(c.later.begin(), c.later.end(), newer_first);
}

struct Best {
    const FootItem* item = nullptr;
    PreviewKind kind = PreviewKind::basic;
    Entry* entry = nullptr;
    uint64_t count = 0;  // candidates left, as last estimated
};

// The first live entry of `list` from `head` that is free to run; dead
// entries at the head are dropped, a basic entry whose item now wants a
// sheet or a view moves to the later list.
Entry* first_free(Candidates& c, std::vector<Entry>& list, size_t& head, const FootageStore& s,
                  const Inflight& inflight, bool& moved) {
    for (size_t i = head; i < list.size(); ++i) {
        Entry& e = list[i];
        if (!e.dead) {
            auto it = s.items.find(e.id);
            auto kind = it == s.items.end() ? std::nullopt : classify(s, e.id, it->second, c.open);
            if (!kind) {
                e.dead = true;
            } else if ((*kind == PreviewKind::basic) != (e.kind == PreviewKind::basic)) {
                e.dead = true;
                if (*kind == PreviewKind::basic) {
                    moved = true;  // only a change that invalidates makes this
                } else {
                    Entry later{e.id, e.mtime, *kind};
                    auto at = std::upper_bound(c.later.begin() + c.later_head, c.later.end(), later,
                                               newer_first);
                    c.later.insert(at, std::move(later));
                }
            } else {
                e.kind = *kind;
            }
        }
        if (e.dead) {
            if (i == head) ++head;
            continue;
        }
        if (s.preview_busy.contains(e.id) || inflight.has(e.id, e.kind)) continue;
        return &e;
    }
    return nullptr;
}

std::optional<Best> best_candidate(const FootageStore& s, bool open, const Inflight& inflight) {
    auto& c = candidates();
    if (c.store != &s || c.epoch != g_choice_epoch.load() || c.open != open) rebuild(c, s, open);
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool moved = false;
        Entry* e = first_free(c, c.basic, c.basic_head, s, inflight, moved);
        if (!e && !moved) e = first_free(c, c.later, c.later_head, s, inflight, moved);
        if (moved) {
            rebuild(c, s, open);
            continue;
        }
        if (!e) return std::nullopt;
        Best b;
        b.item = &s.items.at(e->id);
        b.kind = e->kind;
        b.entry = e;
        b.count = (c.basic.size() - c.basic_head) + (c.later.size() - c.later_head);
        return b;
    }
    return std::nullopt;
}

}  // namespace

void invalidate_preview_choice() {
    g_choice_epoch.fetch_add(1);
}

uint64_t preview_choice_walks() {
    return g_choice_walks.load();
}

void wake_preview_worker() {
    invalidate_preview_choice();
    auto& w = wake();
    {
        std::lock_guard lock(w.mu);
        w.flag = true;
    }
    w.cv.notify_all();
}

bool wait_for_preview_wake(std::chrono::milliseconds limit) {
    auto& w = wake();
    std::unique_lock lock(w.mu);
    const bool woken = w.cv.wait_for(lock, limit, [&] { return w.flag; });
    w.flag = false;
    return woken;
}

std::optional<PreviewJob> choose_preview_job(FootageStore& s,
                                             std::chrono::steady_clock::time_point now) {
    auto& inflight = ondemand_inflight();
    std::lock_guard claims(inflight.mu);
    auto failed = [&](const std::string& id, PreviewKind k) {
        return s.failed_jobs.contains({id, k});
    };
    std::optional<PreviewJob> job;

    while (!job && !s.front_queue.empty()) {
        std::string id = std::move(s.front_queue.front());
        s.front_queue.pop_front();
        auto it = s.items.find(id);
        if (it == s.items.end()) continue;
        const FootItem& item = it->second;
        if (is_basic_done(item)) continue;
        bool tried_and_failed = !item.err.empty() || failed(id, PreviewKind::basic);
        if (tried_and_failed && s.front_tried.contains(id)) continue;
        s.front_tried.insert(id);
        job = PreviewJob{id, item.path, PreviewKind::basic};
    }

    while (!job && !s.loop_queue.empty()) {
        std::string id = std::move(s.loop_queue.front());
        s.loop_queue.pop_front();
        auto it = s.items.find(id);
        if (it == s.items.end() || s.preview_busy.contains(id)) continue;
        const FootItem& item = it->second;
        if (item.still || !item.ready || !item.err.empty()) continue;
        if (item.loop && entry_exists(item.loop->sheet)) continue;
        if (failed(id, PreviewKind::loop)) continue;
        job = PreviewJob{id, item.path, PreviewKind::loop};
    }

    // The whole-library pass always runs: its count is the batch's size.
    const bool open =
        s.conf.all && (!s.thumbs_asked_at || now - *s.thumbs_asked_at >= kThumbsHoldBack);
    // The pass waits while a source is scanned: its engine's children would
    // compete with the walk the user waits for. The scan thread wakes the
    // worker once the scans are over. Asked-for tiles and loops go on.
    const bool scanning = !s.scanning.empty();
    if (scanning) s.previews_held_for_scan = true;
    auto best = scanning ? std::nullopt : best_candidate(s, open, inflight);
    uint64_t count = best ? best->count : 0;
    if (!job) {
        if (!best) return std::nullopt;
        if (best->kind != PreviewKind::basic && s.cache_bytes >= s.conf.cache_limit) {
            s.conf.all = false;
            s.full = true;
            footage::save_footage_conf(s);
            app_log("footage: «Подготовить всю библиотеку» — кэш полон, остановлено");
            return std::nullopt;
        }
        // Its entry stays: the job's outcome changes the item (or, after an
        // engine failure, leaves it to be chosen again).
        job = PreviewJob{best->item->id, best->item->path, best->kind};
        count = count > 0 ? count - 1 : 0;
    }
    auto it = s.items.find(job->id);
    s.prep_current = it == s.items.end() ? std::string() : it->second.name;
    s.prep_total = count + s.prep_done + 1;
    s.preview_busy.insert(job->id);
    inflight.jobs.emplace_back(job->id, job->kind);
    return job;
}

PassOutcome preview_worker_pass() {
    auto thumb = footage::with_footage([](FootageStore& s) { return take_thumb_job(s); });
    if (thumb) {
        run_thumb_job(*thumb);
        return PassOutcome::thumb;
    }
    auto now = std::chrono::steady_clock::now();
    uint64_t noted = 0;
    auto job = footage::with_footage([&](FootageStore& s) {
        auto j = choose_preview_job(s, now);
        if (!j) {
            noted = s.prep_total;
            s.prep_current.clear();
            s.prep_done = 0;
            s.prep_total = 0;
        }
        return j;
    });
    if (!job) {
        if (noted != 0) footage::publish_footage_progress();
        return PassOutcome::idle;
    }
    footage::publish_footage_progress();
    return run_preview_job(*job) ? PassOutcome::engine_failure : PassOutcome::job;
}

void make_footage_previews() {
    for (;;) {
        if (modules::helper_replacing().load()) {
            stop_preview_service();
            platform::sleep_for(kReplacingWait);
            continue;
        }
        if (!find_preview_engine()) {
            wait_for_preview_wake(kNoEngineWait);
            continue;
        }
        switch (preview_worker_pass()) {
            case PassOutcome::thumb:
            case PassOutcome::job:
                break;
            case PassOutcome::engine_failure:
            case PassOutcome::idle:
                wait_for_preview_wake(kIdleWait);
                break;
        }
    }
}

void start_preview_worker_thread() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::thread([] {
            install_thread_signal_stack();
            make_footage_previews();
        }).detach();
    });
}

}  // namespace cv::previews
