#pragma once
// The table libcv_mp3_lame.so answers (libmp3lame); only people/upload.cpp
// and the module include it.
#include <cstdint>
#include <string>

namespace cv::people {

struct Mp3Api {
    // Stereo interleaved floats (-1 .. 1) at `rate` Hz to a CBR 128 kbit/s
    // joint-stereo MP3 (quality 5; 44.1 kHz out when the rate is above
    // 48 kHz), appended to `out`. False when the encoder refuses a setting or
    // fails while encoding or flushing.
    bool (*encode_stereo)(const float* samples, uint64_t frames, uint32_t rate, std::string* out);
};

}  // namespace cv::people

extern "C" const cv::people::Mp3Api* cv_mp3_lame();
