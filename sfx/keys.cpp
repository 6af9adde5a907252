#include "sfx/keys.h"

#include <sys/stat.h>

#include <chrono>

#include "core/clock.h"
#include "core/path_text.h"
#include "core/text.h"

namespace cv::sfx {

std::string sfx_exact_key(std::string_view path) {
    std::string s(path);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

std::string sfx_path_key(std::string_view path) {
    return path_to_text(sfx_exact_key(path));
}

std::string sfx_item_key(std::string_view rel) {
    rel = trim_space(rel);
    std::string s;
    s.reserve(rel.size());
    for (char c : rel) {
        const bool sep = c == '/';
        if (!sep)
            s += c;
        else if (s.empty() || s.back() != '/')
            s += '/';
    }
    return path_to_text(s);
}

std::string folded_key(std::string_view key) {
    return to_lower(key);
}

namespace {
std::string_view last_name(std::string_view path) {
    auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
}  // namespace

std::string lower_ext(std::string_view path) {
    auto name = last_name(path);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return to_lower(name.substr(dot + 1));
}

std::string file_stem(std::string_view name) {
    if (name == "..") return std::string(name);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name);
    return std::string(name.substr(0, dot));
}

std::optional<FileIdentity> file_mtime_secs(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    if (st.st_mtim.tv_sec < 0) return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(st.st_size),
                        static_cast<uint64_t>(st.st_mtim.tv_sec)};
}

bool is_inside_folder(std::string_view path, std::string_view folder) {
    if (path.size() <= folder.size()) return false;
    if (path.substr(0, folder.size()) != folder) return false;
    if (path[folder.size()] != '/') return false;
    size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

uint64_t now_secs() {
    return unix_seconds();
}

}  // namespace cv::sfx
