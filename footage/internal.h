#pragma once
// Seams between the footage library's own files; not for other folders.
#include <chrono>

namespace cv::footage::detail {

// Each forgets its module's process-wide state (tests rebuild the state).
void reset_scan_for_tests();
void reset_changes_for_tests();
void reset_watcher_for_tests();

// The long-lived threads the build starts.
void index_writer_loop();
void footage_watcher();

// Told apart from the one before by every build of the store; the caller
// holds the footage lock.
uint64_t store_generation();

// When the index writer writes an index made dirty at `dirty_at`, its last
// write having ended at `last_end` after taking `last_write`, and a preview
// pass running or not.
inline constexpr auto kIndexBurstWait = std::chrono::seconds(3);
inline constexpr auto kIndexPassGap = std::chrono::seconds(60);
std::chrono::steady_clock::time_point next_index_write(
    std::chrono::steady_clock::time_point dirty_at, std::chrono::steady_clock::time_point last_end,
    std::chrono::steady_clock::duration last_write, bool pass_running);

}  // namespace cv::footage::detail
