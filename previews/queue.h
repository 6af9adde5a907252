#pragma once
// The preview queue commands: they only edit the worker's job fields under
// the footage lock and then wake it; the worker reports through events.
#include <string>
#include <vector>

namespace cv::previews {

inline constexpr size_t kFrontQueueMax = 300;
inline constexpr size_t kLoopQueueMax = 80;
inline constexpr size_t kLoopIdsTaken = 40;

// footage_prepare: `front` puts the ids at the head (in the order given);
// without it the ids' failures are forgotten so the worker offers them again.
void footage_prepare(const std::vector<std::string>& ids, bool front);
// footage_loop: the last 40 ids at the head of the loop queue.
void footage_loop(const std::vector<std::string>& ids);
// footage_prepare_all: the whole-library mode on or off (saved).
void footage_prepare_all(bool on);
// footage_available: whether a preview engine is found now.
bool footage_available();

// Sets the footage library's hooks into the previews (the program does
// this once at start-up).
void install_footage_previews();

}  // namespace cv::previews
