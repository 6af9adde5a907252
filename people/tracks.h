#pragma once
// Profile tracks of other users, kept in a small cache folder
// (`people_tracks` in the app data folder) so the page can play and analyse
// them from disk. Blocks (the blocking pool).
#include <string>
#include <string_view>

#include "core/result.h"

namespace cv::people {

inline constexpr size_t kMaxTrackBytes = 8'000'000;
inline constexpr size_t kTrackCacheEntries = 12;

// 4 to 80 bytes of ASCII letters, digits, "-", "." and "_", not starting
// with ".", ending in ".mp3".
bool is_track_file_name(std::string_view name);

// The cached file's path for a track address under the service's
// "/studio_people_tracks/", downloaded on the first call. Errors: "bad",
// "no dir", "net", "big" or the system's text of a failed file operation.
Result<std::string> people_track_cache(const std::string& url);

}  // namespace cv::people
