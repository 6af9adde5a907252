#pragma once
// Test helpers shared by the suites: a temporary folder that is removed at
// the end, environment variables set for the scope of a test, per-user
// folders moved into a temporary home, and whole files read and written.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace cv::testing {

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "cv-test-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, removes) variables; restores them on destruction.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
        for (const auto& [k, v] : vars) set(k, v);
    }
    ScopedEnv(const char* name, const std::optional<std::string>& value) { set(name, value); }
    ~ScopedEnv() {
        for (const auto& [k, v] : saved_) {
            if (v)
                ::setenv(k.c_str(), v->c_str(), 1);
            else
                ::unsetenv(k.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Points the program's data folders into `root`: APPDATA at roaming/ and
// LOCALAPPDATA at local/, the layout the suites' expected paths are written
// against.
inline void use_app_data_in(ScopedEnv& env, const std::filesystem::path& root) {
    env.set("APPDATA", (root / "roaming").string());
    env.set("LOCALAPPDATA", (root / "local").string());
}

// A whole temporary home: HOME at `home`, the app data inside it and no XDG
// base folders, so every other user folder derives from HOME.
inline void use_temp_home(ScopedEnv& env, const std::filesystem::path& home) {
    env.set("HOME", home.string());
    use_app_data_in(env, home);
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("XDG_DATA_HOME", std::nullopt);
}

// Every user folder in a sub-folder of `root` of its own: HOME at home/
// (created), the app data, XDG_CONFIG_HOME at xdg/ and XDG_DATA_HOME at
// share/, so a test can tell which one the program wrote to.
inline void use_separate_user_folders(ScopedEnv& env, const std::filesystem::path& root) {
    env.set("HOME", (root / "home").string());
    use_app_data_in(env, root);
    env.set("XDG_CONFIG_HOME", (root / "xdg").string());
    env.set("XDG_DATA_HOME", (root / "share").string());
    std::error_code ec;
    std::filesystem::create_directories(root / "home", ec);
}

// The whole file as bytes; empty when it is missing or unreadable.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes `path` hold exactly `text`, creating its folders. Written beside it
// and renamed into place, so a program or script polling the file never
// reads it half written. Failures are left for the test's own checks to show.
inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    std::filesystem::path tmp = path;
    tmp += ".test_tmp";
    std::ofstream(tmp, std::ios::binary | std::ios::trunc) << text;
    std::filesystem::rename(tmp, path, ec);
    if (ec) std::filesystem::remove(tmp, ec);
}

}  // namespace cv::testing
