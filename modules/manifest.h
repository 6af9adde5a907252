#pragma once
// The module manifest: which files make up each downloadable module, where
// they go, where they come from, and how large and what digest they are.
// Nothing here is cached: every read_modules_list reads modules_list.txt
// again, so all threads see the worker's latest download.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cv::modules {

namespace fs = std::filesystem;

struct ModuleFileEntry {
    std::string group;   // module id
    std::string target;  // relative path, "/" separators
    std::string url;     // absolute address
    uint64_t size = 0;
    std::string sha256;  // 64 lower-case hex digits
    bool zip = false;
    bool extract = false;
};

struct ModulesList {
    std::string version;
    std::vector<ModuleFileEntry> entries;
};

// target -> sha256 of the installed file (modules.txt).
using InstalledFiles = std::unordered_map<std::string, std::string>;

// Every module id in install order; the generation tiers in tier order.
inline constexpr std::array<std::string_view, 7> kInstallOrder = {
    "engine", "sound", "rhythm", "subs", "gen_fast", "gen_normal", "gen_best"};
inline constexpr std::array<std::string_view, 3> kTierOrder = {"gen_fast", "gen_normal",
                                                               "gen_best"};

bool is_module_id(std::string_view id);
bool is_generation_tier(std::string_view id);
// Index of a tier in kTierOrder, none for other ids.
std::optional<size_t> tier_index(std::string_view id);

// Parses a manifest; none without a version line or without one accepted item.
std::optional<ModulesList> parse_modules_list(std::string_view text, std::string_view base);

// The base list carried in the program (no generation entries: the tiers come
// only from the service's list for this system).
const std::string& builtin_base_list_text();
// Tests point the generation tiers at a local host through this: the text's
// entries stand in for the generation entries of whatever list is read, and
// are parsed with `base`.
void set_gen_list_override(std::optional<std::string> text, std::string base = "");

// The entries with the generation tiers last, in their own order (or the
// test override's in their place).
std::vector<ModuleFileEntry> merge_musicgen_list(std::vector<ModuleFileEntry> entries);

inline constexpr uint64_t kMaxStoredListBytes = uint64_t(4) << 20;
// modules_list.txt when it reads and parses, else the built-in base list.
ModulesList read_modules_list(const fs::path& data_root, std::string_view base);

bool module_wanted(const fs::path& data_root, std::string_view id);
bool module_file_installed(const fs::path& data_root, const ModuleFileEntry& entry,
                           const InstalledFiles& record);
// First segment after "musicgen/" of every extract entry of `id`, repeats kept.
std::vector<std::string> module_extract_folders(const std::vector<ModuleFileEntry>& entries,
                                                std::string_view id);

std::string sha256_hex(const unsigned char (&digest)[32]);
// Digest of a whole text, for tests and the empty-file check.
std::string sha256_of(std::string_view bytes);

// Marker file names in the data root.
fs::path want_marker(const fs::path& data_root, std::string_view id);
fs::path pause_marker(const fs::path& data_root, std::string_view id);

}  // namespace cv::modules
