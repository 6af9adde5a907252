#pragma once
// The library's walk for audio files: wav, mp3, ogg, m4a and flac below a
// folder, at most 12 levels down and 100,000 files, never into hidden
// entries, links, the program's own output folders or archive leftovers.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/walk.h"

namespace cv::sfx {

struct AudioFile {
    std::string path;  // full path, its bytes
    std::string rel;   // below the walk's root, "/" between parts
    // From the walk's one stat call; has_meta false when it failed.
    bool has_meta = false;
    uint64_t size = 0;
    int64_t mtime = 0;  // seconds since 1970
    int64_t btime = 0;  // creation time, 0 when the file system keeps none
};

inline constexpr uint64_t kMaxWalkFiles = 100'000;
inline constexpr int kMaxWalkDepth = 12;

// Each audio file below `root` to `take`, on the calling thread as the walk
// finds it (up to `limit` of them), while the walk's helpers look ahead; the
// file may be moved from. A folder that cannot be read adds nothing;
// nothing is reported.
void for_each_audio_file(const std::filesystem::path& root, uint64_t limit,
                         const std::function<void(AudioFile&)>& take);
// Appends the audio files below `root` to `out` (up to kMaxWalkFiles in
// `out`).
void walk_audio_files(const std::filesystem::path& root, std::vector<AudioFile>& out);

// Whether a walked entry of `type` at `path` is a file to offer: a regular
// file, or a link to one. Pipes, sockets, devices and dead links are not.
bool is_regular_entry(platform::EntryType type, const std::filesystem::path& path);

// The five library extensions, lower-cased.
bool is_audio_ext(const std::string& lower_ext);

}  // namespace cv::sfx
