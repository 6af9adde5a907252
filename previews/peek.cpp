#include "previews/peek.h"

#include <algorithm>
#include <system_error>

#include "core/folders.h"
#include "core/text.h"
#include "footage/cache_files.h"
#include "footage/media.h"
#include "footage/state.h"

namespace cv::previews {

namespace fs = std::filesystem;

std::string peek_folder_path(std::string_view path) {
    std::string p(trim_space(path));
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

Result<std::vector<PeekEntry>> peek_folder(const std::string& path) {
    footage::ensure_footage_state();
    const std::string root = peek_folder_path(path);
    std::error_code ec;
    if (root.empty() || !fs::is_directory(root, ec))
        return std::unexpected(std::string("Папка не найдена"));

    auto files = footage::scan_media_files(root, {}, kPeekFileLimit, {}, nullptr);
    fs::path cache_dir =
        footage::with_footage([](footage::FootageStore& s) { return s.cache_dir; });
    // One listing of the poster folder instead of a lookup per file.
    const auto cached = footage::poster_keys(cache_dir);

    std::vector<PeekEntry> out;
    out.reserve(files.size());
    for (const auto& f : files) {
        auto item = footage::make_footage_item("", root, f.path, f.size, f.mtime);
        PeekEntry e{item.id, item.path, item.name, item.dir, item.ext, item.size, item.still, ""};
        if (cached.contains(e.id)) e.poster = path_to_string(footage::poster_path(cache_dir, e.id));
        out.push_back(std::move(e));
    }
    // A library item of the same id may carry a poster made under another
    // name (older builds); only those are looked up one by one.
    footage::with_footage([&](footage::FootageStore& s) {
        for (auto& e : out) {
            if (!e.poster.empty()) continue;
            auto it = s.items.find(e.id);
            if (it == s.items.end() || it->second.poster.empty()) continue;
            std::error_code exists_ec;
            if (fs::exists(it->second.poster, exists_ec)) e.poster = it->second.poster;
        }
    });
    std::stable_sort(out.begin(), out.end(), [](const PeekEntry& a, const PeekEntry& b) {
        if (a.dir != b.dir) return a.dir < b.dir;
        return a.name < b.name;
    });
    return out;
}

}  // namespace cv::previews
