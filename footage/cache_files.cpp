#include "footage/cache_files.h"

#include "core/text.h"
#include "footage/state.h"

namespace cv::footage {

namespace {
bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}
}  // namespace

std::string cache_key(std::string_view name) {
    size_t n = 0;
    while (n < name.size() && is_key_char(name[n])) ++n;
    return std::string(name.substr(0, n));
}

fs::path poster_path(const fs::path& cache_dir, std::string_view key) {
    return cache_dir / "posters" / (std::string(key) + ".webp");
}

std::set<std::string> poster_keys(const fs::path& cache_dir) {
    std::set<std::string> out;
    for_each_cache_entry(cache_dir / "posters", [&](const platform::WalkEntry& e) {
        if (!is_valid_utf8(e.name) || !e.name.ends_with(".webp")) return;
        out.emplace(e.name.substr(0, e.name.size() - 5));
    });
    return out;
}

void delete_removed_previews(const std::set<std::string>& ids) {
    fs::path cache_dir = with_footage([](FootageStore& s) { return s.cache_dir; });
    uint64_t freed = 0;
    for (auto sub : kCacheFolders) {
        std::vector<std::pair<fs::path, uint64_t>> doomed;
        for_each_cache_entry(cache_dir / sub, [&](const platform::WalkEntry& e) {
            if (ids.contains(cache_key(e.name))) doomed.emplace_back(fs::path(e.path), e.size);
        });
        for (const auto& [path, size] : doomed) {
            std::error_code ec;
            if (fs::remove(path, ec)) freed += size;
        }
    }
    if (freed == 0) return;
    with_footage([&](FootageStore& s) { s.cache_bytes -= std::min(s.cache_bytes, freed); });
}

}  // namespace cv::footage
