#include "inbox/tick.h"

#include <thread>

#include "footage/media.h"
#include "inbox/project.h"
#include "inbox/refresh.h"

namespace cv::inbox {

namespace {

using Clock = std::chrono::steady_clock;

int64_t whole_secs_since(Clock::time_point then) {
    auto d = inbox_steady_now() - then;
    if (d.count() < 0) return 0;  // the clock went back
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

std::vector<unsigned __int128> inbox_dir_stamps() {
    std::vector<unsigned __int128> out;
    for (const auto& f : inbox_folders()) out.push_back(footage::folder_mtime_ns(f).value_or(0));
    return out;
}

TickState start_tick() {
    TickState st;
    st.last_refresh = inbox_steady_now();
    inbox_settling() = false;
    refresh_inbox();
    st.stamps = inbox_dir_stamps();
    return st;
}

bool tick_once(TickState& st) {
    if (!st.last_timeline || whole_secs_since(*st.last_timeline) >= 20) {
        auto asked = inbox_steady_now();
        (void)read_resolve_timeline(false);
        st.last_timeline = asked;
    }
    auto stamps = inbox_dir_stamps();
    const bool moved = stamps != st.stamps;
    const int64_t since = whole_secs_since(st.last_refresh);
    const auto settle = inbox_settle_wait();
    bool refresh = moved || (settle && since >= settle->count()) || since >= 15;
    if (!refresh) return false;
    inbox_settling() = false;
    refresh_inbox();
    st.last_refresh = inbox_steady_now();
    st.stamps = inbox_dir_stamps();
    return true;
}

void footage_tick() {
    TickState st = start_tick();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        tick_once(st);
    }
}

}  // namespace cv::inbox
