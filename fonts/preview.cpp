#include "fonts/preview.h"

#include <algorithm>
#include <map>
#include <vector>

#include "core/json_member.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"
#include "fonts/catalog.h"
#include "fonts/fetch.h"
#include "fonts/state.h"
#include "platform/walk.h"

namespace cv::fonts {

namespace {

using json::member;

bool is_italic(const Json& file) {
    const Json* v = member(file, "italic");
    return v && v->is_boolean() && v->get<bool>();
}

int64_t weight_of(const Json& file) {
    const Json* v = member(file, "weight");
    if (v && v->is_number_integer()) {
        if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX)) return 400;
        return v->get<int64_t>();
    }
    return 400;
}

Json font_style_of(const Json& file, const fs::path& path) {
    const Json* weight = member(file, "weight");
    const Json* italic = member(file, "italic");
    return Json{{"style", text_at(file, "style")},
                {"weight", weight ? *weight : Json(400)},
                {"italic", italic ? *italic : Json(false)},
                {"path", utf8_lossy(path.string())}};
}

std::vector<Json> choose_files(const Json& files, const std::string& preview_url, bool all,
                               bool regular) {
    std::vector<Json> chosen;
    if (all) {
        for (const auto& f : files) chosen.push_back(f);
        return chosen;
    }
    if (regular) {
        const Json* best = nullptr;
        int64_t best_distance = 0;
        for (const auto& f : files) {
            if (is_italic(f)) continue;
            int64_t w = weight_of(f);
            int64_t d = w >= 400 ? w - 400 : 400 - w;
            if (!best || d < best_distance) {
                best = &f;
                best_distance = d;
            }
        }
        if (best) return {*best};
    }
    if (!preview_url.empty())
        for (const auto& f : files)
            if (const Json* url = member(f, "url");
                url && url->is_string() && url->get_ref<const std::string&>() == preview_url)
                return {f};
    for (const auto& f : files)
        if (!is_italic(f)) return {f};
    if (!preview_url.empty())
        return {
            Json{{"url", preview_url}, {"style", "Regular"}, {"weight", 400}, {"italic", false}}};
    return chosen;
}

struct Listed {
    fs::path path;
    uint64_t size = 0;
    int64_t sec = 0;
    uint32_t nsec = 0;
};

// The regular files directly in the folder, with size and time.
std::optional<std::vector<Listed>> list_files(const fs::path& folder) {
    std::vector<Listed> out;
    platform::WalkOptions opts;
    opts.max_depth = 0;
    opts.symlinks = platform::Symlinks::skip;
    opts.detail = platform::WalkDetail::size_and_time;
    auto r = platform::walk_tree(folder, opts, [&](const platform::WalkEntry& e) {
        if (e.type == platform::EntryType::file)
            out.push_back({fs::path(std::string(e.path)), e.size, e.mtime_sec, e.mtime_nsec});
        return platform::Visit::next;
    });
    if (!r) return std::nullopt;
    return out;
}

}  // namespace

std::shared_ptr<std::mutex> family_lock(const std::string& id) {
    static std::mutex mu;
    static std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> locks;
    std::lock_guard lock(mu);
    auto& slot = locks[id];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

Result<Json> font_preview_files(const std::string& id, bool all, bool regular) {
    auto family = find_catalog_family(id);
    if (!family) return fail("no_font");
    const Json* files_v = member(*family, "files");
    const Json files = files_v && files_v->is_array() ? *files_v : Json::array();
    const std::string preview_url = text_at(*family, "preview_url");
    const std::vector<Json> chosen = choose_files(files, preview_url, all, regular);

    auto cache = fonts_cache_dir();
    if (!cache) return fail("no_dir");
    std::error_code ec;
    fs::create_directories(*cache, ec);

    auto serial = family_lock(id);
    std::lock_guard family_guard(*serial);

    std::vector<std::string> installed_paths;
    {
        Json installed = load_installed_fonts();
        if (const Json* entry = member(installed, id))
            if (const Json* list = member(*entry, "files"); list && list->is_array())
                for (const auto& f : *list) installed_paths.push_back(text_at(f, "path"));
    }

    const std::string family_name = text_at(*family, "name");
    Json entries = Json::array();
    bool grew = false;
    for (const auto& file : chosen) {
        std::string address = text_at(file, "url");
        if (address.empty()) address = text_at(file, "zip_path");
        auto name = font_file_name(family_name, text_at(file, "style"), address);
        if (!name) continue;

        bool done = false;
        for (const auto& p : installed_paths) {
            fs::path path(p);
            if (utf8_lossy(path.filename().string()).ends_with(*name) &&
                fs::is_regular_file(path, ec)) {
                entries.push_back(font_style_of(file, path));
                done = true;
                break;
            }
        }
        if (done) continue;

        const std::string copy_name = id + "-" + *name;
        // An id with a separator would place the copy outside the folder.
        if (copy_name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) continue;
        const fs::path copy = *cache / copy_name;
        if (fs::is_regular_file(copy, ec)) {
            fs::last_write_time(copy, fs::file_time_type::clock::now(), ec);
            entries.push_back(font_style_of(file, copy));
            continue;
        }
        auto bytes = fetch_font_file(file);
        if (!bytes) {
            app_log("fonts: превью " + id + " — " + bytes.error());
            continue;
        }
        if (!write_file_atomic(copy, *bytes)) continue;
        grew = true;
        entries.push_back(font_style_of(file, copy));
    }
    if (grew) spawn_blocking([dir = *cache] { prune_fonts_cache(dir); });
    if (entries.empty()) return fail("net");
    return entries;
}

void prune_fonts_cache(const fs::path& cache) {
    auto files = list_files(cache);
    if (!files) return;
    uint64_t total = 0;
    for (const auto& f : *files) total += f.size;
    if (total <= kCachePruneAbove) return;
    std::stable_sort(files->begin(), files->end(), [](const Listed& a, const Listed& b) {
        return a.sec != b.sec ? a.sec < b.sec : a.nsec < b.nsec;
    });
    for (const auto& f : *files) {
        if (total <= kCachePruneTo) break;
        std::error_code ec;
        if (fs::remove(f.path, ec) && !ec) total -= std::min(total, f.size);
    }
}

uint64_t clear_fonts_cache() {
    auto cache = fonts_cache_dir();
    if (!cache) return 0;
    auto files = list_files(*cache);
    if (!files) return 0;
    uint64_t freed = 0;
    for (const auto& f : *files) {
        std::error_code ec;
        if (fs::remove(f.path, ec) && !ec) freed += f.size;
    }
    return freed;
}

}  // namespace cv::fonts
