#pragma once
// The user's profile track: at most the first 240 s of a local sound,
// faded out when it was cut, encoded to a stereo MP3 in memory and posted
// with the user's identity. Blocks (the blocking pool).
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace cv::people {

inline constexpr double kMaxTrackSeconds = 240;

struct EncodedTrack {
    std::string mp3;
    double seconds = 0;  // of the decoded clip
};

// Decodes the first 240 s, refuses less than one second, fades the last two
// seconds of a clip that reaches 239.5 s, and encodes CBR 128 kbit/s joint
// stereo (44.1 kHz out above 48 kHz). Errors are for the log only.
Result<EncodedTrack> encode_track_mp3(const std::filesystem::path& path);

// Control characters out, at most 120 characters kept.
std::string upload_title(std::string_view title);
// Two decimals with a point: 12.5 -> "12.50".
std::string duration_text(double seconds);

// The command: the service's JSON answer, "read" (no such file, or it
// cannot be decoded, encoded or is under a second) or "net".
Result<Json> people_track_upload(const std::string& path, const std::string& title);

// Whether the MP3 encoder module loads (its failure text in `error`).
bool mp3_encoder_available(std::string* error = nullptr);

}  // namespace cv::people
