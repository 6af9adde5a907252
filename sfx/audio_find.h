#pragma once
// The sound finder's stop switch: `audio_find_stop` sets it; a new sound
// search clears it when it starts and polls it between files. One writer at a
// time, readers only poll: plain atomic loads and stores.
#include <atomic>

namespace cv::sfx {

std::atomic<bool>& audio_find_stop_flag();

}  // namespace cv::sfx
