#include "fonts/catalog.h"

#include <mutex>

#include "core/files.h"
#include "core/folders.h"
#include "core/json_member.h"

namespace cv::fonts {

std::string_view builtin_catalog_bytes();  // embedded at build time

namespace {

using json::member;

std::mutex& cache_lock() {
    static std::mutex mu;
    return mu;
}
std::shared_ptr<const Json>& cache_slot() {
    static std::shared_ptr<const Json> slot;
    return slot;
}

// Parsed once: fonts_catalog compares against it on every call.
const Json& builtin_catalog() {
    static const Json parsed = [] {
        auto r = json::parse(builtin_catalog_text());
        if (!r) return Json{{"v", 0}, {"families", Json::array()}};
        return json::without_marks(std::move(*r));
    }();
    return parsed;
}

}  // namespace

std::optional<fs::path> fonts_dir() {
    auto root = studio_data_dir();
    if (!root) return std::nullopt;
    return *root / "fonts";
}

std::optional<fs::path> fonts_cache_dir() {
    auto root = studio_data_dir();
    if (!root) return std::nullopt;
    return *root / "fonts_cache";
}

std::string text_at(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool write_json_pretty(const fs::path& path, const Json& value) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    const std::string text = value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
    return cv::write_file_atomic(path, text).has_value();
}

Json read_json_file(const fs::path& path, bool keep_bad) {
    auto text = read_file(path);
    if (!text) return nullptr;
    auto parsed = json::parse(*text);
    if (!parsed) {
        if (keep_bad) keep_aside_unreadable(path);
        return nullptr;
    }
    return json::without_marks(std::move(*parsed));
}

std::string_view builtin_catalog_text() {
    return builtin_catalog_bytes();
}

bool newer_catalog(const Json& a, const Json& b) {
    const Json* va = member(a, "v");
    const Json* vb = member(b, "v");
    if (!va) return false;
    if (!vb) return true;
    if (va->is_number() && vb->is_number()) return va->get<double>() > vb->get<double>();
    if (va->is_string() && vb->is_string())
        return va->get_ref<const std::string&>() > vb->get_ref<const std::string&>();
    return false;
}

std::shared_ptr<const Json> fonts_catalog_in_force() {
    std::lock_guard lock(cache_lock());
    auto& slot = cache_slot();
    if (slot) return slot;
    const Json& builtin = builtin_catalog();
    Json chosen;
    bool downloaded = false;
    if (auto dir = fonts_dir()) {
        Json site = read_json_file(*dir / "catalog.json");
        const Json* families = member(site, "families");
        if (families && families->is_array() && !families->empty() &&
            newer_catalog(site, builtin)) {
            chosen = std::move(site);
            downloaded = true;
        }
    }
    slot = downloaded ? std::make_shared<const Json>(std::move(chosen))
                      : std::make_shared<const Json>(builtin);
    return slot;
}

void drop_catalog_cache() {
    std::lock_guard lock(cache_lock());
    cache_slot().reset();
}

std::optional<Json> find_catalog_family(std::string_view id) {
    auto catalog = fonts_catalog_in_force();
    const Json* families = member(*catalog, "families");
    if (!families || !families->is_array()) return std::nullopt;
    for (const auto& family : *families) {
        const Json* fid = member(family, "id");
        if (fid && fid->is_string() && fid->get_ref<const std::string&>() == id) return family;
    }
    return std::nullopt;
}

Json fonts_catalog() {
    Json copy = *fonts_catalog_in_force();
    if (!copy.is_object()) return copy;
    copy["from"] = newer_catalog(copy, builtin_catalog()) ? "site" : "builtin";
    return copy;
}

}  // namespace cv::fonts
