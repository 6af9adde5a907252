#pragma once
// The cloud mirrors' manifests: the tab-separated catalogue a mirror keeps
// ("manifest.txt" for sounds, "music.txt" for music) and its rows.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

enum class CloudKind : uint8_t { sfx, music };

struct CloudLibEntry {
    std::string file;  // the name in the mirror's "files" folder
    std::string title;
    std::string folder;
    std::string peaks;
    std::string genres;
    std::vector<std::string> moods;
    std::string descr;
    std::string src;
    std::string en;
    double dur = 0;
    double bpm = 0;
    uint8_t energy = 0;
};

struct CloudManifest {
    std::string base;  // file base: a file's address is base + file
    std::vector<CloudLibEntry> entries;
};

// 1 to 79 bytes of ASCII letters, digits, ".", "_" and "-", not led by ".".
bool is_cloud_file_name(std::string_view name);

// The rows of a manifest text; `base` is the last valid BASE line, else the
// kind's own file base on the web service.
CloudManifest parse_cloud_manifest(std::string_view text, CloudKind kind);

// The mirror's stored manifest (no entries when there is none).
CloudManifest stored_cloud_manifest(const std::filesystem::path& root, CloudKind kind);

// "manifest.txt" / "music.txt" and "manifest.etag" / "music.etag".
// "sfx" or "music", as the service and the events name a kind.
const char* cloud_kind_text(CloudKind kind);
const char* manifest_file_name(CloudKind kind);
const char* etag_file_name(CloudKind kind);
// The service base followed by "/lumbrook_lib/sfx/" or "/lumbrook_lib/music/".
std::string builtin_file_base(CloudKind kind);

// A stored manifest is kept for 601 s from its last write; a 304 answer
// renews it by its time alone.
inline constexpr std::chrono::seconds kManifestFreshFor{601};
inline constexpr std::chrono::seconds kManifestTimeout{8};

// The kind's manifest brought up to date from the web service when it is
// older than the window (a conditional GET with the stored ETag), then
// parsed. Never fails: without an answer the stored manifest is used, and
// without one of those the built-in file base with no entries. The manifest
// is replaced through a temporary file and its ETag written only after it,
// so a torn manifest is never kept under a new ETag. One request at a time
// per root and kind: a call that meets one in flight waits for it and
// answers its manifest, whether the request succeeded or not.
// Emits "cloud-sync" {kind, state, count} around a request it makes.
CloudManifest sync_cloud_manifest(const std::filesystem::path& root, CloudKind kind);
// How many calls are waiting for a request in flight.
size_t cloud_manifest_waiters_for_tests(const std::filesystem::path& root, CloudKind kind);

// The stored file base rule: the rest of the first line that begins with
// "BASE" and a TAB, trimmed; absent when no line does (or no text).
std::optional<std::string> manifest_base_line(const std::optional<std::string>& text);
// The text when it begins with "https://" and is at least 8 bytes long.
std::optional<std::string> https_url_only(const std::optional<std::string>& text);
std::string music_file_base_or_default(const std::optional<std::string>& base);
// The file base by that rule from the root's stored manifest, else the
// kind's built-in one.
std::string stored_file_base(const std::filesystem::path& root, CloudKind kind);

// Rows of a stored manifest by the count rule of the switch command: lines
// with at least 7 TABs (sounds) or 21 (music); 0 for a text that is not UTF-8.
uint64_t count_manifest_rows(std::string_view text, CloudKind kind);

}  // namespace cv
