#include "sfx/sources.h"

#include <algorithm>
#include <filesystem>

#include "core/config.h"
#include "core/folders.h"
#include "core/settings.h"

namespace cv::sfx {

namespace {
std::vector<std::string>& list_of(Config& c, Section s) {
    return s == Section::music ? c.music_paths : c.sfx_paths;
}
bool contains(const std::vector<std::string>& list, const std::string& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}
}  // namespace

std::vector<std::string> get_sfx_paths(Section section) {
    auto c = load_config();
    return std::move(list_of(c, section));
}

// The config lock is held across load, change and save, so a setting changed
// by another task in between is not undone.
Result<std::vector<std::string>> add_sfx_path(const std::string& path, Section section) {
    std::vector<std::string> out;
    bool full = false;
    auto kept = update_config([&](Config& c) {
        auto& list = list_of(c, section);
        if (!contains(list, path)) {
            full = list.size() >= kMaxLibraryFolders;
            if (!full) list.push_back(path);
        }
        out = list;
    });
    if (full)
        return fail("папок библиотеки больше " + std::to_string(kMaxLibraryFolders) +
                    ", новая не добавлена");
    if (!kept) return fail(kept.error());
    return out;
}

std::vector<std::string> remove_sfx_path(const std::string& path, Section section) {
    std::vector<std::string> out;
    update_config([&](Config& c) {
        auto& list = list_of(c, section);
        std::erase(list, path);
        out = list;
        if (!contains(c.sfx_paths, path) && !contains(c.music_paths, path))
            std::erase(c.split_paths, path);
    });
    return out;
}

std::string get_import_dir(Section section) {
    std::filesystem::path dir(export_dir());
    dir /= section == Section::music ? "Добавленная музыка" : "Добавленные звуки";
    return path_to_string(dir);
}

}  // namespace cv::sfx
