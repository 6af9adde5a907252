#include "core/placed_media.h"

#include <sys/stat.h>

#include <mutex>
#include <vector>

#include "core/files.h"
#include "core/folders.h"
#include "core/json.h"
#include "core/path_text.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

// Past this many paths the record keeps the latest.
constexpr size_t kMaxPlacedMedia = 100'000;

std::mutex& placed_media_lock() {
    static std::mutex m;
    return m;
}

std::optional<fs::path> placed_record_path() {
    auto root = studio_data_dir();
    if (!root) return std::nullopt;
    return *root / "placed_media.json";
}

std::vector<PathBytes> load_placed_unlocked() {
    auto path = placed_record_path();
    if (!path) return {};
    auto text = read_file(*path);
    if (!text) return {};
    auto list = json::decode_text<std::vector<PathBytes>>(*text);
    if (!list) {
        keep_aside_unreadable(*path);
        return {};
    }
    return std::move(*list);
}

bool placed_entry_there(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

void mark_media_placed(const fs::path& file) {
    std::lock_guard lock(placed_media_lock());
    auto list = load_placed_unlocked();
    const std::string key = file.lexically_normal().string();
    for (const auto& p : list)
        if (p == key) return;
    // What is gone no longer needs keeping.
    std::erase_if(list, [](const PathBytes& p) { return !placed_entry_there(p); });
    list.push_back(key);
    if (list.size() > kMaxPlacedMedia) list.erase(list.begin(), list.end() - kMaxPlacedMedia);
    auto path = placed_record_path();
    if (!path) return;
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    (void)write_file_atomic(*path, json::dump(json::to_json(list)));
}

std::set<std::string> placed_media() {
    std::lock_guard lock(placed_media_lock());
    std::set<std::string> out;
    for (auto& p : load_placed_unlocked())
        if (placed_entry_there(p)) out.insert(std::move(p));
    return out;
}

bool holds_placed_media(const fs::path& folder, const std::set<std::string>& placed) {
    std::string key = folder.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    for (auto it = placed.lower_bound(key); it != placed.end() && it->starts_with(key); ++it)
        if (it->size() == key.size() || (*it)[key.size()] == '/') return true;
    return false;
}

}  // namespace cv
