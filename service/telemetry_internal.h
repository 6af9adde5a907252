#pragma once
// Seams shared by the telemetry files and their tests.
#include <functional>

namespace cv::service {

// Starts a detached thread running `body`; false when it could not start.
using ThreadStarter = std::function<bool(std::function<void()> body)>;
bool start_detached(std::function<void()> body);
// Replaces the thread start (tests run the body in place or refuse it);
// an empty function restores real threads.
void set_thread_starter_for_tests(ThreadStarter starter);

// Empties the queue and forgets the flush flag and the last failure.
void reset_analytics_for_tests();
// Forgets the activity mark, the view and the start mark.
void reset_presence_for_tests();

}  // namespace cv::service
