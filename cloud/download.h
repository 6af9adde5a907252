#pragma once
// Cloud library files fetched on demand into a mirror: "files/<name>" of the
// sound or music mirror (with its readable-name copy), or the music mirror's
// "bg" folder for files the program only plays.
#include <optional>
#include <string>

#include "cloud/manifest.h"
#include "core/result.h"

namespace cv {

// Sounds only for `kind` exactly "sfx"; anything else, or none, is music.
CloudKind cloud_kind_of(const std::optional<std::string>& kind);

// The mirrored file's path, downloaded when it is not there yet (or when
// what is there is no whole file), with its readable-name copy made.
// Errors: "bad file", "no dir", "HTTP <status>", or the failure's own text.
//
// A download goes to "<name>.part" and takes its name only when whole: the
// length the server announced (and its SHA-256, when it sends one as
// Repr-Digest or Digest), not empty, and a sound by its first bytes (a web
// page or a JSON error answered with a 200 is "not a file"). An interrupted download
// is resumed from its ".part" by a range request, at most twice per call.
// Emits "cloud-download-progress" {file, kind, done, total} while it runs.
// Blocks: call it from the blocking pool.
Result<std::string> download_cloud_file(const std::string& file,
                                        const std::optional<std::string>& kind);

// A cloud music file on disk for playing: the mirror's "files" copy when
// there is one, else "bg/<name>", fetched the same way (no readable copy).
Result<std::string> cloud_music_cache(const std::string& file);

// Whether a file in a mirror can stand as the cloud file: a regular file, a
// sound by its first bytes (not a web page or an error reply a proxy, a
// portal or the service answered in its place) and whole by its container's
// own length (WAV's RIFF size, MP4's boxes, OGG's last page, FLAC's metadata,
// an ID3 tag's size). A download is kept, and the listing shows a file as
// cached, only when it passes.
bool is_whole_cloud_file(const std::filesystem::path& path);

// Downloads are kept under this size when the server announces none.
inline constexpr uint64_t kMaxCloudFileBytes = uint64_t(2) << 30;

}  // namespace cv
