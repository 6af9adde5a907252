#pragma once
// The table libcv_media_ffmpeg.so answers; only media.cpp and the module
// include it. Both sides are built by this tree, so C++ types may cross.
#include <optional>
#include <string>

#include "media/media.h"

namespace cv::media {

struct MediaApi {
    Result<MediaProbe> (*probe_media)(const std::string& path);
    std::optional<double> (*probe_audio_duration)(const std::string& path);
    Result<DecodedAudio> (*decode_audio_samples)(const std::string& path, uint64_t max_samples);
    Result<DecodedAudio> (*decode_audio_clip)(const std::string& path, double start,
                                              double duration);
    Result<uint64_t> (*decode_audio_stream)(const std::string& path, const AudioSink& sink);
};

}  // namespace cv::media

extern "C" const cv::media::MediaApi* cv_media_ffmpeg();
