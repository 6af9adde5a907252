#include "previews/queue.h"

#include <algorithm>

#include "footage/preview_hooks.h"
#include "footage/snapshot.h"
#include "footage/state.h"
#include "previews/engine.h"
#include "previews/service.h"
#include "previews/worker.h"

namespace cv::previews {

namespace {
void to_head(std::deque<std::string>& queue, const std::string& id) {
    std::erase(queue, id);
    queue.push_front(id);
}
}  // namespace

void footage_prepare(const std::vector<std::string>& ids, bool front) {
    footage::ensure_footage_state();
    footage::with_footage([&](footage::FootageStore& s) {
        if (front) {
            for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
                to_head(s.front_queue, *it);
                if (s.items.contains(*it)) footage::touch_footage_item(s, *it);
            }
            if (s.front_queue.size() > kFrontQueueMax) s.front_queue.resize(kFrontQueueMax);
            return;
        }
        for (const auto& id : ids) {
            if (auto it = s.items.find(id); it != s.items.end()) it->second.err.clear();
            s.front_tried.erase(id);
            s.failed_jobs.erase({id, PreviewKind::basic});
        }
    });
    wake_preview_worker();
}

void footage_loop(const std::vector<std::string>& ids) {
    footage::ensure_footage_state();
    footage::with_footage([&](footage::FootageStore& s) {
        size_t from = ids.size() > kLoopIdsTaken ? ids.size() - kLoopIdsTaken : 0;
        for (size_t i = ids.size(); i-- > from;) to_head(s.loop_queue, ids[i]);
        if (s.loop_queue.size() > kLoopQueueMax) s.loop_queue.resize(kLoopQueueMax);
    });
    wake_preview_worker();
}

void footage_prepare_all(bool on) {
    footage::ensure_footage_state();
    footage::with_footage([&](footage::FootageStore& s) {
        s.conf.all = on;
        s.full = false;
        if (on) s.failed_jobs.clear();
        footage::save_footage_conf(s);
    });
    wake_preview_worker();
    footage::publish_footage_state();
}

bool footage_available() {
    return find_preview_engine().has_value();
}

void install_footage_previews() {
    footage::PreviewHooks h;
    h.wake_worker = &wake_preview_worker;
    h.engine_available = [] { return find_preview_engine().has_value(); };
    h.start_worker = &start_preview_worker_thread;
    h.start_service_guard = &start_preview_service_guard;
    footage::set_preview_hooks(h);
}

}  // namespace cv::previews
