#include "modules/locations.h"

#include <cstdlib>
#include <system_error>

#include "platform/environment.h"
#include "service/identity.h"

namespace cv::modules {

using platform::env_text;

namespace {
bool is_musicgen_target(std::string_view target) {
    return target.size() >= 9 && target.starts_with("musicgen/");
}
}  // namespace

std::optional<MusicgenDevEnv> musicgen_dev_env() {
    if (env_text("CV_GEN_ROOT")) return std::nullopt;
    auto py = env_text("CV_GEN_PY");
    auto ace = env_text("CV_ACE_ROOT");
    if (!py || !ace) return std::nullopt;
    std::error_code ec;
    if (!fs::exists(*py, ec)) return std::nullopt;
    if (!fs::is_directory(*ace, ec)) return std::nullopt;
    return MusicgenDevEnv{fs::path(*py), fs::path(*ace)};
}

fs::path musicgen_root(const fs::path& data_root) {
    if (auto root = env_text("CV_GEN_ROOT")) return fs::path(*root);
    if (auto dev = musicgen_dev_env()) return dev->ace_root;
    return data_root / "musicgen";
}

fs::path musicgen_module_path(const fs::path& data_root, std::string_view target) {
    if (is_musicgen_target(target)) return musicgen_root(data_root) / fs::path(target.substr(9));
    return data_root / fs::path(target);
}

fs::path module_part_path(const fs::path& data_root, const ModuleFileEntry& entry) {
    fs::path base = is_musicgen_target(entry.target) ? musicgen_root(data_root) : data_root;
    return base / "dl" / (entry.sha256.substr(0, 16) + ".part");
}

std::string web_service_base() {
    return service::service_base();
}

std::string module_base() {
    return web_service_base() + "/studio/modules/";
}

bool same_path(const fs::path& a, const fs::path& b) {
    auto ia = a.begin(), ib = b.begin();
    auto skip_empty = [](fs::path::iterator& it, const fs::path::iterator& end) {
        while (it != end && it->empty()) ++it;
    };
    while (true) {
        skip_empty(ia, a.end());
        skip_empty(ib, b.end());
        if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
        if (*ia != *ib) return false;
        ++ia;
        ++ib;
    }
}

bool path_starts_with(const fs::path& path, const fs::path& prefix) {
    auto ip = path.begin();
    for (auto it = prefix.begin(); it != prefix.end(); ++it) {
        if (it->empty()) continue;
        while (ip != path.end() && ip->empty()) ++ip;
        if (ip == path.end() || *ip != *it) return false;
        ++ip;
    }
    return true;
}

}  // namespace cv::modules
