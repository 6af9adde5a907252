#pragma once
// The inbox tick: once a second it compares the stamps of the folders the
// last refresh opened and refreshes when one moved, while files settle
// (after 2 s, 4 s, 8 s, then no more while they stay the same), and at
// least every 15 s; every 20 s it reads the timeline so the
// refresh finds the current project's folder without waiting for Resolve.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace cv::inbox {

// One stamp per folder of inbox_folders(): last write in nanoseconds since
// 1970, links followed; 0 when unreadable. Reads the disk without a lock.
std::vector<unsigned __int128> inbox_dir_stamps();

// The tick's memory between ticks, and one tick without its sleep (tests
// run ticks by hand).
struct TickState {
    std::chrono::steady_clock::time_point last_refresh;
    std::optional<std::chrono::steady_clock::time_point> last_timeline;
    std::vector<unsigned __int128> stamps;
};
TickState start_tick();
// Answers whether it refreshed.
bool tick_once(TickState& state);

// The thread body: never returns.
void footage_tick();

}  // namespace cv::inbox
