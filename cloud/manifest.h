#pragma once
// The cloud mirrors' manifests: the tab-separated catalogue a mirror keeps
// ("manifest.txt" for sounds, "music.txt" for music) and its rows.
#include <cstdint>
#include <filesystem>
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

// The mirror's stored manifest (no entries when there is none). Refreshing
// it from the web service belongs to the cloud sync, which calls this after.
CloudManifest stored_cloud_manifest(const std::filesystem::path& root, CloudKind kind);

}  // namespace cv
