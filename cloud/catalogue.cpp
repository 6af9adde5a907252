#include "cloud/catalogue.h"

#include <cmath>

#include "cloud/manifest.h"
#include "cloud/mirror_dirs.h"
#include "core/ascii.h"
#include "core/text.h"

namespace cv {

namespace {

Json duration(double d) {
    return std::isfinite(d) ? Json(d) : Json(nullptr);
}

std::optional<CloudManifest> music_manifest() {
    auto root = cloud_lib_dir();
    if (!root) return std::nullopt;
    return sync_cloud_manifest(*root, CloudKind::music);
}

std::string title_from_name(const std::string& name) {
    auto dot = name.rfind('.');
    std::string t = dot == std::string::npos ? name : name.substr(0, dot);
    for (auto& c : t)
        if (c == '_' || c == '-') c = ' ';
    return std::string(trim_space(t));
}

}  // namespace

Json cloud_music_info(const std::vector<std::string>& files) {
    auto manifest = music_manifest();
    const std::string base = manifest ? manifest->base : builtin_file_base(CloudKind::music);
    Json rows = Json::array();
    for (size_t i = 0; i < files.size() && i < 20; ++i) {
        const std::string& name = files[i];
        if (!is_cloud_file_name(name)) continue;
        const CloudLibEntry* found = nullptr;
        if (manifest)
            for (const auto& e : manifest->entries)
                if (e.file == name) {
                    found = &e;
                    break;
                }
        Json row = Json::object();
        if (found) {
            row["file"] = found->file;
            row["title"] = found->title;
            row["en"] = found->en;
            row["dur"] = duration(found->dur);
            row["url"] = base + found->file;
            std::string moods;
            for (size_t m = 0; m < found->moods.size(); ++m)
                moods += (m ? " " : "") + found->moods[m];
            row["tags"] = found->genres + " " + moods + " " + found->descr;
        } else {
            row["file"] = name;
            row["title"] = title_from_name(name);
            row["en"] = "";
            row["dur"] = 0;
            row["url"] = base + name;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

Json cloud_music_folder(const std::string& folder) {
    Json rows = Json::array();
    auto manifest = music_manifest();
    if (!manifest) return rows;
    for (const auto& e : manifest->entries) {
        if (!ascii_iequals(e.folder, folder)) continue;
        Json row = Json::object();
        row["title"] = e.title;
        row["file"] = e.file;
        row["url"] = manifest->base + e.file;
        rows.push_back(std::move(row));
    }
    return rows;
}

Json cloud_music_rows(uint64_t limit) {
    Json rows = Json::array();
    auto manifest = music_manifest();
    if (!manifest) return rows;
    const uint64_t want = std::min<uint64_t>(limit, 50);
    for (const auto& e : manifest->entries) {
        if (rows.size() >= want) break;
        if (!(e.dur > 40.0)) continue;
        Json row = Json::object();
        row["file"] = e.file;
        row["title"] = e.title;
        row["en"] = e.en;
        row["dur"] = duration(e.dur);
        row["url"] = manifest->base + e.file;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace cv
