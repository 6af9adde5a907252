#include "resolve/folders.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <system_error>

#include "core/config.h"
#include "core/files.h"
#include "core/log.h"
#include "core/owned_files.h"
#include "core/text.h"
#include "platform/environment.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace cv::resolve {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::string resolve_exe_name() {
    return platform::env_text("CV_RESOLVE_EXE_NAME").value_or("resolve");
}

std::optional<fs::path> resolve_user_dir() {
    if (auto v = platform::env_text("CV_RESOLVE_USER_DIR")) return fs::path(*v);
    auto home = platform::home_dir();
    if (!home) return std::nullopt;
    return *home / ".local" / "share" / "DaVinciResolve";
}

std::optional<fs::path> resolve_install_dir() {
    for (const char* var : {"CV_RESOLVE_INSTALL_DIR", "RESOLVE_INSTALL_DIR"})
        if (auto v = platform::env_text(var); v && !v->empty()) return fs::path(*v);
    return fs::path("/opt/resolve");
}

fs::path resolve_executable() {
    return resolve_install_dir().value_or("/opt/resolve") / "bin" / resolve_exe_name();
}

std::optional<fs::path> fusion_dir() {
    auto user = resolve_user_dir();
    if (!user) return std::nullopt;
    return *user / "Fusion";
}

Result<fs::path> bridge_dir() {
    auto f = fusion_dir();
    if (!f) return fail(kNoResolveFolder);
    return *f / "Scripts" / "Utility" / "Corvanta";
}

std::optional<fs::path> old_bridge_dir() {
    auto b = bridge_dir();
    if (!b) return std::nullopt;
    return b->parent_path() / "CorvantaBridge_Old";
}

std::optional<fs::path> fusion_templates_dir() {
    auto f = fusion_dir();
    if (!f) return std::nullopt;
    return *f / "Templates";
}

std::optional<fs::path> templates_root_dir() {
    Config config = load_config();
    if (config.resolve_templates_path && !config.resolve_templates_path->empty()) {
        return fs::path(*config.resolve_templates_path);
    }
    return fusion_templates_dir();
}

std::optional<fs::path> templates_kind_dir(std::string_view kind) {
    auto root = templates_root_dir();
    if (!root) return std::nullopt;
    std::string k = lower(kind);
    const char* folder = k == "titles" ? "Titles" : k == "generators" ? "Generators" : "Effects";
    return *root / "Edit" / folder / "Corvanta Studio";
}

std::optional<fs::path> wi_plugin_dir() {
    auto install = resolve_install_dir();
    if (!install) return std::nullopt;
    return *install / "Workflow Integration Plugins" / "com.corvanta.studio";
}

std::optional<fs::path> wi_plugins_list_path() {
    auto user = resolve_user_dir();
    if (!user) return std::nullopt;
    return *user / "Preferences" / ".wipluginslist.conf";
}

bool is_davinci_present() {
    auto user = resolve_user_dir();
    if (!user) return false;
    std::error_code ec;
    return fs::exists(fs::symlink_status(*user, ec));
}

namespace {

std::atomic<ResolveProcessFinder> g_finder{nullptr};

struct Found {
    pid_t pid = -1;
    fs::path exe;
};

// Only the installation's own executable counts: any program can be named
// "resolve", and the script host beside it is what the program runs.
Result<std::optional<Found>> find_installed_resolve() {
    const fs::path exe = resolve_executable();
    if (auto finder = g_finder.load()) {
        auto r = finder(exe);
        if (!r) return fail(r.error());
        if (!*r) return std::optional<Found>{};
        return std::optional<Found>(Found{-1, **r});
    }
    auto r = platform::first_process_by_executable_path({exe});
    if (!r) return fail(r.error());
    if (!*r) return std::optional<Found>{};
    return std::optional<Found>(Found{(*r)->pid, (*r)->exe});
}

}  // namespace

void set_resolve_process_finder_for_tests(ResolveProcessFinder finder) {
    g_finder.store(finder);
}

std::optional<ResolveProcess> find_resolve_process() {
    auto found = find_installed_resolve();
    if (!found || !*found) return std::nullopt;
    const auto& f = **found;
    return ResolveProcess{f.exe, f.pid > 0 ? platform::process_start_time(f.pid) : 0, f.pid};
}

std::optional<fs::path> fuscript_candidates(const fs::path& resolve_exe) {
    fs::path folder = resolve_exe.parent_path();
    if (folder.empty()) return std::nullopt;
    const fs::path forms[] = {folder / "fuscript", folder / ".." / "libs" / "Fusion" / "fuscript",
                              folder / ".." / "Libraries" / "Fusion" / "fuscript"};
    for (const auto& p : forms) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return p;
    }
    return std::nullopt;
}

ResolveState resolve_state() {
    auto found = find_installed_resolve();
    if (!found) return ResolveState::unknown;
    return found->has_value() ? ResolveState::running : ResolveState::not_running;
}

bool resolve_running() {
    return resolve_state() == ResolveState::running;
}

void place_file(const fs::path& target, std::string_view bytes) {
    if (write_if_changed(target, bytes)) return;
    if (auto direct = write_file_direct(target, bytes); !direct) {
        app_log("davinci: не записать " + target.string() + ": " + direct.error());
    }
}

void place_fusion_file(const fs::path& target, std::string_view bytes) {
    place_file(target, bytes);
    if (!owns_file(target)) (void)record_owned_file(target);
}

std::string task_line_value(const Json& args, std::string_view key) {
    if (!args.is_object()) return {};
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return {};
    const std::string& s = it->get_ref<const std::string&>();
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\t')
            out += ' ';
        else if (c == '\r')
            continue;
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

void remove_dir_counted(int32_t& counter, const fs::path& path) {
    std::error_code ec;
    auto st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st)) return;
    bool ok;
    if (fs::is_directory(st)) {
        fs::remove_all(path, ec);
        ok = !ec;
    } else {
        ok = fs::remove(path, ec) && !ec;
    }
    if (ok) {
        ++counter;
    } else {
        app_log("davinci: не убрать " + path.string() +
                " (занято — Resolve открыт?), попробую при следующем запуске");
    }
}

void remove_program_templates(int32_t& counter, const fs::path& kind_dir) {
    std::error_code ec;
    auto st = fs::symlink_status(kind_dir, ec);
    if (ec || !fs::exists(st)) return;
    if (!fs::is_directory(st)) {
        remove_dir_counted(counter, kind_dir);
        return;
    }
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(kind_dir, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec) {
        app_log("davinci: не прочитать " + kind_dir.string() + ": " +
                platform::os_error_text(ec.value()));
        return;
    }
    bool presets_stay = false;
    for (const auto& e : entries) {
        if (e.filename() == kUserPresetsFolder) {
            presets_stay = true;
            continue;
        }
        remove_dir_counted(counter, e);
    }
    if (!presets_stay) fs::remove(kind_dir, ec);
}

std::vector<std::string> scan_setting_files(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!cv::is_valid_utf8(name) || !ends_with(name, ".setting")) continue;
        while (ends_with(name, ".setting")) name.resize(name.size() - 8);
        out.push_back(name);
    }
    return out;
}

std::vector<std::string> scan_drfx_files(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = cv::utf8_lossy(it->path().filename().string());
        if (ends_with(lower(name), ".drfx")) out.push_back(name);
    }
    return out;
}

}  // namespace cv::resolve
