#include "sfx/source_memory.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <optional>

#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/path_text.h"
#include "core/text.h"

namespace cv::sfx {

namespace {

std::mutex g_mu;
// By app data folder and source: what is on disk, once read.
std::map<std::pair<std::string, std::string>, std::vector<KeptFile>> g_kept;

// A name for the source's file that is the same in every run.
std::string file_name_of(const std::string& source) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : source) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return fmt::format("{:016x}.json", h);
}

std::optional<fs::path> file_of(const std::string& source) {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "sfx_sources" / file_name_of(source);
}

std::vector<KeptFile> read_kept(const fs::path& file, const std::string& source) {
    std::vector<KeptFile> out;
    auto text = read_file(file);
    if (!text) return out;
    auto doc = json::parse(*text);
    if (!doc || !doc->is_object()) return out;
    // Two sources whose names give one file name: only its own counts.
    auto src = doc->find("source");
    if (src == doc->end() || !src->is_string() || path_from_text(src->get<std::string>()) != source)
        return out;
    auto files = doc->find("files");
    if (files == doc->end() || !files->is_array()) return out;
    for (const auto& f : *files) {
        if (!f.is_array() || f.size() != 4 || !f[0].is_string() || !f[1].is_number_unsigned() ||
            !f[2].is_number_integer() || !f[3].is_number_integer())
            continue;
        out.push_back({path_from_text(f[0].get<std::string>()), f[1].get<uint64_t>(),
                       f[2].get<int64_t>(), f[3].get<int64_t>()});
    }
    return out;
}

}  // namespace

std::vector<KeptFile> kept_listing(const std::string& source) {
    auto file = file_of(source);
    if (!file) return {};
    std::lock_guard lock(g_mu);
    const auto key = std::pair(path_to_string(file->parent_path()), source);
    auto it = g_kept.find(key);
    if (it == g_kept.end()) it = g_kept.emplace(key, read_kept(*file, source)).first;
    return it->second;
}

void keep_listing(const std::string& source, std::vector<KeptFile> files) {
    auto file = file_of(source);
    if (!file) return;
    std::lock_guard lock(g_mu);
    const auto key = std::pair(path_to_string(file->parent_path()), source);
    auto it = g_kept.find(key);
    if (it == g_kept.end()) it = g_kept.emplace(key, read_kept(*file, source)).first;
    if (it->second == files) return;
    Json list = Json::array();
    for (const auto& f : files)
        list.push_back(Json::array({path_to_text(f.rel), f.size, f.mtime, f.btime}));
    const Json doc = {{"source", path_to_text(source)}, {"files", std::move(list)}};
    std::error_code ec;
    fs::create_directories(file->parent_path(), ec);
    if (auto st = write_file_atomic(*file, doc.dump()); !st)
        app_log("sounds: the listing of " + utf8_lossy(source) + " was not kept: " + st.error());
    it->second = std::move(files);
}

}  // namespace cv::sfx
