#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/environment.h"
#include "platform/known_folders.h"

namespace cv::platform {

namespace fs = std::filesystem;

namespace {

// An environment variable that names an absolute folder; relative values are
// ignored as the XDG rules ask.
std::optional<fs::path> env_dir(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    fs::path p(v);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

// $HOME as set; the one place that reads it.
std::optional<std::string> home_variable() {
    return env_text("HOME");
}

// One entry of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents".
// Only "$HOME/..." and absolute values are valid there.
std::optional<fs::path> user_dir_entry(std::string_view key) {
    auto cfg = xdg_config_home();
    if (!cfg) return std::nullopt;
    std::ifstream in(*cfg / "user-dirs.dirs");
    std::string line;
    std::optional<fs::path> found;
    while (std::getline(in, line)) {
        std::string_view l(line);
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        if (l.empty() || l.front() == '#') continue;
        if (!l.starts_with(key) || l.size() <= key.size() || l[key.size()] != '=') continue;
        l.remove_prefix(key.size() + 1);
        if (l.size() < 2 || l.front() != '"') continue;
        // The value is shell-quoted: \" \\ \$ \` are escapes inside it.
        std::string value;
        bool closed = false;
        for (size_t i = 1; i < l.size(); ++i) {
            if (l[i] == '\\' && i + 1 < l.size()) {
                value.push_back(l[++i]);
            } else if (l[i] == '"') {
                closed = true;
                break;
            } else {
                value.push_back(l[i]);
            }
        }
        if (!closed) continue;
        std::string out;
        if (value.starts_with("$HOME")) {
            auto h = home_dir();
            if (!h) continue;
            out = h->string() + value.substr(5);
        } else if (value.starts_with("/")) {
            out = value;
        } else {
            continue;
        }
        found = fs::path(out);
    }
    return found;
}

std::optional<fs::path> user_dir(std::string_view key, const char* fallback) {
    if (auto p = user_dir_entry(key)) return p;
    if (auto h = home_dir()) return *h / fallback;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> profile_dir_text() {
    if (auto home = home_variable()) return home;
    passwd entry{};
    passwd* found = nullptr;
    std::string buf(16384, '\0');
    if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
        return std::string(found->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> home_dir() {
    auto home = home_variable();
    if (!home) return std::nullopt;
    fs::path p(*home);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

std::optional<fs::path> xdg_config_home() {
    if (auto p = env_dir("XDG_CONFIG_HOME")) return p;
    if (auto h = home_dir()) return *h / ".config";
    return std::nullopt;
}

std::optional<fs::path> xdg_data_home() {
    if (auto p = env_dir("XDG_DATA_HOME")) return p;
    if (auto h = home_dir()) return *h / ".local" / "share";
    return std::nullopt;
}

std::optional<fs::path> xdg_cache_home() {
    if (auto p = env_dir("XDG_CACHE_HOME")) return p;
    if (auto h = home_dir()) return *h / ".cache";
    return std::nullopt;
}

std::optional<fs::path> roaming_app_data() {
    if (auto p = env_dir("APPDATA")) return p;
    return xdg_config_home();
}

std::optional<fs::path> local_app_data() {
    if (auto p = env_dir("LOCALAPPDATA")) return p;
    return xdg_data_home();
}

std::optional<fs::path> program_data() {
    if (auto p = env_dir("PROGRAMDATA")) return p;
    if (auto l = local_app_data()) return *l / "ProgramData";
    return std::nullopt;
}

std::optional<fs::path> documents_dir() {
    return user_dir("XDG_DOCUMENTS_DIR", "Documents");
}
std::optional<fs::path> pictures_dir() {
    return user_dir("XDG_PICTURES_DIR", "Pictures");
}
std::optional<fs::path> desktop_dir() {
    return user_dir("XDG_DESKTOP_DIR", "Desktop");
}
std::optional<fs::path> downloads_dir() {
    return user_dir("XDG_DOWNLOAD_DIR", "Downloads");
}
std::optional<fs::path> music_dir() {
    return user_dir("XDG_MUSIC_DIR", "Music");
}
std::optional<fs::path> videos_dir() {
    return user_dir("XDG_VIDEOS_DIR", "Videos");
}

std::vector<std::string> anchor_relative_base_folders() {
    std::vector<std::string> changed;
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (ec || !here.is_absolute()) return changed;
    for (const char* name : kBaseFolderVariables) {
        auto value = env_text(name);
        if (!value || fs::path(*value).is_absolute()) continue;
        const fs::path anchored = (here / *value).lexically_normal();
        if (::setenv(name, anchored.c_str(), 1) == 0) changed.push_back(name);
    }
    return changed;
}

fs::path temp_dir() {
    if (auto p = env_dir("TMPDIR")) return *p;
    return "/tmp";
}

}  // namespace cv::platform
