#include "previews/worker.h"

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
    static Wake w;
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

}  // namespace

void wake_preview_worker() {
    auto& w = wake();
    {
        std::lock_guard lock(w.mu);
        w.flag = true;
    }
    w.cv.notify_all();
}

void wait_for_preview_wake(std::chrono::milliseconds limit) {
    auto& w = wake();
    std::unique_lock lock(w.mu);
    w.cv.wait_for(lock, limit, [&] { return w.flag; });
    w.flag = false;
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
    uint64_t count = 0;
    const FootItem* best = nullptr;
    PreviewKind best_kind = PreviewKind::basic;
    for (const auto& [id, item] : s.items) {
        if (!item.err.empty() || s.preview_busy.contains(id)) continue;
        PreviewKind kind;
        if (!item.ready) {
            kind = PreviewKind::basic;
        } else {
            if (!open || item.still) continue;
            if (!item.play_original && item.preview.empty() && !failed(id, PreviewKind::basic))
                kind = PreviewKind::basic;
            else if (!item.scrub && !failed(id, PreviewKind::scrub))
                kind = PreviewKind::scrub;
            else if (item.play_original || !item.view.empty() || failed(id, PreviewKind::view))
                continue;
            else
                kind = PreviewKind::view;
        }
        // An on-demand request is making this one now.
        if (inflight.has(id, kind)) continue;
        ++count;
        bool is_basic = kind == PreviewKind::basic;
        bool best_basic = best_kind == PreviewKind::basic;
        if (!best || (!best_basic && is_basic) ||
            (is_basic == best_basic && item.mtime > best->mtime)) {
            best = &item;
            best_kind = kind;
        }
    }

    if (!job) {
        if (!best) return std::nullopt;
        if (best_kind != PreviewKind::basic && s.cache_bytes >= s.conf.cache_limit) {
            s.conf.all = false;
            s.full = true;
            footage::save_footage_conf(s);
            app_log("footage: «Подготовить всю библиотеку» — кэш полон, остановлено");
            return std::nullopt;
        }
        job = PreviewJob{best->id, best->path, best_kind};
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
        if (noted != 0) footage::publish_footage_state();
        return PassOutcome::idle;
    }
    footage::publish_footage_state();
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
