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

    // The library's own walk and item constructor, so a file gets the same
    // id and fields here as in the library.
    auto items = footage::scan_media_items("", root, {}, kPeekFileLimit, {}, nullptr);
    fs::path cache_dir =
        footage::with_footage([](footage::FootageStore& s) { return s.cache_dir; });
    // One listing of the poster folder instead of a lookup per file.
    const auto cached = footage::poster_keys(cache_dir);

    std::vector<PeekEntry> made;
    made.reserve(items.size());
    for (auto& item : items) {
        PeekEntry e{std::move(item.id),   std::move(item.path),
                    std::move(item.name), std::move(item.dir),
                    std::move(item.ext),  item.size,
                    item.still,           ""};
        // A loose file's poster is kept under its content's key (a changed
        // file is drawn again); a library item's, under its id, comes below.
        const std::string content = footage::footage_content_id(e.path, item.size, item.mtime);
        if (cached.contains(content))
            e.poster = path_to_string(footage::poster_path(cache_dir, content));
        made.push_back(std::move(e));
    }
    items.clear();
    // A library item of the same id may carry a poster made under another
    // name (older builds); only those are looked up one by one.
    footage::with_footage([&](footage::FootageStore& s) {
        for (auto& e : made) {
            if (!e.poster.empty()) continue;
            auto it = s.items.find(e.id);
            if (it == s.items.end() || it->second.poster.empty()) continue;
            std::error_code exists_ec;
            if (fs::exists(it->second.poster, exists_ec)) e.poster = it->second.poster;
        }
    });
    // Sorted by index: the entries themselves are moved once.
    std::vector<uint32_t> order(made.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const PeekEntry& x = made[a];
        const PeekEntry& y = made[b];
        if (int c = x.dir.compare(y.dir)) return c < 0;
        return x.name < y.name;
    });
    std::vector<PeekEntry> out;
    out.reserve(made.size());
    for (uint32_t i : order) out.push_back(std::move(made[i]));
    return out;
}

}  // namespace cv::previews
