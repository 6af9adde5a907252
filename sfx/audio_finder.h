#pragma once
// The finder of sound libraries already on the user's disks: a bounded walk
// of the usual folders and mounted drives into a tree of folders holding
// audio, the folders that look like libraries picked from it, and the
// paged file list of one found folder.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/path_text.h"
#include "core/result.h"

namespace cv::sfx {

struct AudioFolderNode {
    std::string path;
    std::vector<std::string> samples;  // up to 24 files directly inside
    std::vector<AudioFolderNode> children;
    uint64_t bytes = 0;
    uint32_t direct_files = 0;
    uint32_t total_files = 0;
    uint32_t folders = 1;
    uint32_t folders_with_audio = 0;
};

struct SearchRoot {
    std::string path;
    uint32_t depth = 7;
    bool drive = false;
};

// One search: its limits, the folders it never enters, its counters.
struct AudioFindWalk {
    std::vector<std::string> excluded_keys;  // sfx_exact_key of each
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    uint32_t max_folders = 400'000;
    std::chrono::seconds max_time{120};
    uint32_t folders_visited = 0;
    uint32_t files_found = 0;
};

// Paths are bytes; JSON: their lossless text form. Names are for the eye.
struct AudioFindRow {
    PathBytes path;
    std::string name;
    PathBytes parent;
    uint64_t count = 0;
    std::optional<PathBytes> sample;
    bool likely = false;
};
inline auto json_record(AudioFindRow*) {
    using namespace json;
    using R = AudioFindRow;
    return record<R>("AudioFindRow", field("path", &R::path), field("name", &R::name),
                     field("parent", &R::parent), field("count", &R::count),
                     field("sample", &R::sample), field("likely", &R::likely));
}

struct AudioFileRow {
    PathBytes path;
    std::string name;
    PathBytes rel;
};
inline auto json_record(AudioFileRow*) {
    using namespace json;
    using R = AudioFileRow;
    return record<R>("AudioFileRow", field("path", &R::path), field("name", &R::name),
                     field("rel", &R::rel));
}

struct AudioFilesPage {
    uint64_t total = 0;
    std::vector<AudioFileRow> items;
};
inline auto json_record(AudioFilesPage*) {
    using namespace json;
    using P = AudioFilesPage;
    return record<P>("AudioFilesPage", field("total", &P::total), field("items", &P::items));
}

// A folder with fewer sounds is no library; the finder's screen says this rule.
inline constexpr size_t kMinLibraryFiles = 10;

// The tree below `path` (none when it holds no audio or cannot be read).
// Emits "audio-find-progress" every 400 folders.
std::optional<AudioFolderNode> find_audio_files(const std::string& path, uint32_t depth,
                                                bool at_drive_root, bool top_level,
                                                AudioFindWalk& walk);
// Appends the nodes of `node` that look like libraries.
void select_library_folders(AudioFolderNode node, bool top_level,
                            std::vector<AudioFolderNode>& out);

// The usual roots here: the user's Downloads, Music, Desktop, Documents and
// Videos, then the mounted drives (/media, /run/media, /mnt).
std::vector<SearchRoot> default_search_roots();
// The folders a search never enters: the sources of both sections and the
// export folders.
std::vector<std::string> excluded_search_folders();

// The whole search over `roots`; `walk` carries the exclusions and limits.
std::vector<AudioFindRow> scan_sound_library_dirs(const std::vector<SearchRoot>& roots,
                                                  AudioFindWalk& walk);
// With this machine's roots and the configured exclusions.
std::vector<AudioFindRow> scan_sound_library_dirs();

// Every audio file below `folder` (10 levels, 100,000 files), sorted by the
// lower-cased path; none from the program's own output folders or from the
// search's excluded folders.
std::vector<std::string> collect_audio_files(const std::string& folder);
std::vector<AudioFileRow> audio_file_rows(const std::vector<std::string>& files,
                                          const std::string& base, uint64_t offset, uint64_t limit);
// "Папка недоступна" when `path` is not a folder; at most 100 rows.
Result<AudioFilesPage> list_audio_files_page(const std::string& path, uint64_t offset,
                                             uint64_t limit);

}  // namespace cv::sfx

namespace cv::sfx {

struct AudioFolderKind {
    std::string kind = "sfx";  // "music", "sfx" or "mix"
    uint32_t short_count = 0;
    uint32_t long_count = 0;
};
inline auto json_record(AudioFolderKind*) {
    using namespace json;
    using K = AudioFolderKind;
    return record<K>("AudioFolderKind", field("kind", &K::kind), field("short", &K::short_count),
                     field("long", &K::long_count));
}

// From the lengths of at most 60 files spread over the folder's list.
AudioFolderKind classify_audio_folder(const std::string& path);
// The kind that `long_count` of `short_count + long_count` long files give.
std::string folder_kind_of(uint32_t short_count, uint32_t long_count);

}  // namespace cv::sfx
