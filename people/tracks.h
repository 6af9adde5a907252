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

// The first bytes of an MP3: an ID3 tag, or an MPEG audio frame header.
bool looks_like_mp3(std::string_view head);

// The cached file's path for a track address under the service's
// "/studio_people_tracks/", downloaded on the first call. Only a body that
// is an MP3 and as long as it said is kept; a cached file that is not an
// MP3 is fetched again. Errors: "bad", "no dir", "net" (also for a body
// that is no track), "big" or the system's text of a failed file operation.
Result<std::string> people_track_cache(const std::string& url);

}  // namespace cv::people
