#pragma once
// Seams between the footage library's own files; not for other folders.
namespace cv::footage::detail {

// Each forgets its module's process-wide state (tests rebuild the state).
void reset_scan_for_tests();
void reset_changes_for_tests();
void reset_watcher_for_tests();

// The long-lived threads the build starts.
void index_writer_loop();
void footage_watcher();

}  // namespace cv::footage::detail
