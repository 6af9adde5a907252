#include "resolve/install.h"

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "core/config.h"
#include "core/files.h"
#include "core/log.h"
#include "platform/process.h"
#include "resolve/folders.h"
#include "resolve/scripts.h"

namespace cv::resolve {

namespace {

constexpr const char* kPluginId = "com.corvanta.studio";

std::mutex g_plugin_files_mutex;
std::vector<CarriedFile>& plugin_files() {
    static std::vector<CarriedFile> files;
    return files;
}

bool flag(const Config& c, const std::string& key) {
    auto it = c.ui_flags.find(key);
    return it != c.ui_flags.end() && it->second;
}

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

std::vector<std::string> list_entries(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t lf = text.find('\n', start);
        std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string t = trim(line);
        if (!t.empty()) out.push_back(t);
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return out;
}

Status write_direct(const fs::path& path, std::string_view bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return fail(platform::os_error_text(errno));
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    int err = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) return fail(platform::os_error_text(err));
    return {};
}

void install_wi_plugin() {
    auto dir = wi_plugin_dir();
    if (!dir) return;
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) {
        app_log("wi_plugin: нет папки " + dir->string() + ": " + platform::os_error_text(ec.value()));
        return;
    }
    std::vector<CarriedFile> files;
    {
        std::lock_guard lock(g_plugin_files_mutex);
        files = plugin_files();
    }
    for (const auto& file : files) {
        fs::path target = *dir / file.name;
        auto existing = read_file(target);
        if (existing && *existing == file.bytes) continue;
        if (auto w = write_direct(target, file.bytes); !w) {
            app_log("wi_plugin: не записать " + file.name + ": " + w.error());
        }
    }
}

void wait_between_passes() {
    timespec due{20, 0};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &due, &due) == EINTR) {
    }
}

}  // namespace

void set_wi_plugin_files(std::vector<CarriedFile> files) {
    std::lock_guard lock(g_plugin_files_mutex);
    plugin_files() = std::move(files);
}

void install_bridge_once() {
    std::error_code ec;
    if (auto old = old_bridge_dir(); old && fs::exists(fs::symlink_status(*old, ec))) {
        fs::remove_all(*old, ec);
    }
    auto bridge = bridge_dir();
    auto fusion = fusion_dir();
    if (bridge && fusion && fs::is_directory(*fusion, ec)) {
        fs::create_directories(*bridge, ec);
        if (!ec) {
            place_file(*bridge / "bridge.lua", bridge_lua());
            fs::path fusion_root = bridge->parent_path().parent_path().parent_path();
            fs::create_directories(fusion_root / "Corvanta", ec);
            if (!ec) place_file(fusion_root / "Corvanta" / "autostart.lua", autostart_lua());
            fs::create_directories(fusion_root / "Config", ec);
            if (!ec) place_file(fusion_root / "Config" / "Corvanta.fu", corvanta_fu());
        }
    }
    install_wi_plugin();

    int32_t removed = 0;
    if (auto old = old_bridge_dir()) remove_dir_counted(removed, *old);
    if (bridge) {
        remove_dir_counted(removed, *bridge / "effect_comps");
        remove_dir_counted(removed, *bridge / "base.comp");
    }
    for (const char* kind : {"effects", "generators", "titles"}) {
        if (auto dir = templates_kind_dir(kind)) remove_dir_counted(removed, *dir);
    }
    if (removed > 0) {
        app_log("davinci: эффекты выключены — из DaVinci убрано " + std::to_string(removed) +
                " шт. (шаблоны, .comp эффектов)");
    }
}

void plugin_list_upkeep_pass() {
    if (!flag(load_config(), "lumbrookage_dev")) return;
    const bool on = !flag(load_config(), "wi_autoconnect_off");
    auto list_path = wi_plugins_list_path();
    std::error_code ec;
    if (!list_path || !fs::is_directory(list_path->parent_path(), ec)) return;
    if (on) {
        auto dir = wi_plugin_dir();
        if (!dir || !fs::is_regular_file(*dir / "manifest.xml", ec)) return;
    }
    std::string text;
    if (fs::exists(fs::symlink_status(*list_path, ec))) {
        auto read = read_file(*list_path);
        // A list that exists but cannot be read is left alone: rewriting it
        // would drop the other plug-ins' entries.
        if (!read) return;
        text = *read;
    }
    std::vector<std::string> entries = list_entries(text);
    bool present = std::find(entries.begin(), entries.end(), kPluginId) != entries.end();
    if (present == on) return;
    if (resolve_running()) return;

    std::vector<std::string> next;
    for (auto& e : entries) {
        if (e != kPluginId) next.push_back(e);
    }
    if (on) next.emplace_back(kPluginId);
    Status outcome;
    if (next.empty()) {
        if (!fs::remove(*list_path, ec) && ec) outcome = fail(platform::os_error_text(ec.value()));
    } else {
        std::string out;
        for (const auto& e : next) out += e + "\n\n";
        outcome = write_direct(*list_path, out);
    }
    if (!outcome) {
        app_log("DaVinci: не записать список плагинов: " + outcome.error());
    } else {
        app_log(std::string("DaVinci: подключение при запуске ") + (on ? "включено" : "выключено"));
    }
}

void install_bridge() {
    install_bridge_once();
    for (;;) {
        plugin_list_upkeep_pass();
        wait_between_passes();
    }
}

WiAutoconnectState wi_autoconnect_state() {
    Config config = load_config();
    return {flag(config, "lumbrookage_dev") && wi_plugins_list_path().has_value(),
            !flag(config, "wi_autoconnect_off")};
}

}  // namespace cv::resolve
