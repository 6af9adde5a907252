#pragma once
// The sound library's small shared rules: sections, path keys, extensions,
// a file's identity and the folder containment test on keys.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace cv::sfx {

enum class Section : uint8_t { sfx, music };

// Only the exact text "music" selects the music section.
inline Section section_of(const std::optional<std::string>& text) {
    return text && *text == "music" ? Section::music : Section::sfx;
}

// The bytes of a path with trailing "/" removed: what decides whether two
// paths are one file or one folder, or one lies inside the other. Names on
// this machine compare byte for byte, so "CaseLib" and "caselib" are two
// folders, and a "\" is a character of a name like any other ("x\y.wav"
// is one file beside the folder "x").
std::string sfx_exact_key(std::string_view path);
// The key the stores keep for a path (trims, durations): sfx_exact_key in
// its lossless text form (core/path_text.h), so "A.wav" and "a.wav" are two
// keys and a name that is not UTF-8 keeps every byte. Keys only: never
// opened as a path.
std::string sfx_path_key(std::string_view path);
// The key of a sound below its source, as the page makes it from the row's
// `rel` (statistics, collections, tags, kinds, names): spaces trimmed, runs
// of "/" one "/", in its text form; letter case and "\" kept.
std::string sfx_item_key(std::string_view rel);
// What earlier builds stored for a key: the key lower-cased by Unicode rules.
std::string folded_key(std::string_view key);

// The lower-cased text after the last "." of the file name; empty when the
// name has none or its only "." is the first character.
std::string lower_ext(std::string_view path);

// The file name without its last extension (a name whose only "." is its
// first character, and "..", stay whole).
std::string file_stem(std::string_view name);

struct FileIdentity {
    uint64_t size = 0;
    uint64_t mtime = 0;  // whole seconds since 1970
};
// Size and modification time, links followed; none when unreadable or the
// time lies before 1970.
std::optional<FileIdentity> file_mtime_secs(const std::filesystem::path& path);

// `path` lies below `folder` (both keys): a byte prefix followed by "/", and
// no ".." segment anywhere in `path`. A folder is never inside itself.
bool is_inside_folder(std::string_view path, std::string_view folder);

// Seconds since 1970 now (0 before it).
uint64_t now_secs();

}  // namespace cv::sfx
