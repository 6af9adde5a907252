#include "core/settings.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/bounded.h"
#include "core/config.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"

namespace cv {

namespace {

std::mutex& hooks_mutex() {
    static std::mutex m;
    return m;
}
MainWindowHooks& window_hooks() {
    static MainWindowHooks hooks;
    return hooks;
}
TrayTitleHook& tray_hook() {
    static TrayTitleHook hook;
    return hook;
}
std::function<void()>& name_restore() {
    static std::function<void()> restore;
    return restore;
}
std::function<std::optional<std::string>()>& templates_source() {
    static std::function<std::optional<std::string>()> source;
    return source;
}

void append_once(std::vector<std::string>& list, const std::string& value) {
    for (const auto& item : list)
        if (item == value) return;
    list.push_back(value);
}

}  // namespace

// ---- pure rules -------------------------------------------------------------

double sanitize_zoom(double zoom) {
    if (!std::isfinite(zoom)) return 1.0;
    return std::clamp(zoom, 0.7, 1.5);
}

double round_zoom(double zoom) {
    return std::round(sanitize_zoom(zoom) * 100.0) / 100.0;
}

LogicalSize min_window_size(double zoom, const std::optional<MonitorInfo>& monitor) {
    double w = 1336.0 * zoom;
    double h = 829.0 * zoom;
    if (!monitor || !(monitor->scale > 0)) return {w, h};
    return {std::round(std::min(w, monitor->width_px / monitor->scale - 40.0)),
            std::round(std::min(h, monitor->height_px / monitor->scale - 40.0))};
}

std::vector<TrayLabel> tray_labels(std::string_view lang) {
    bool en = lang == "en";
    return {{"open", en ? "Open Corvanta Studio" : "Открыть Corvanta Studio"},
            {"settings", en ? "Settings" : "Настройки"},
            {"quit", en ? "Quit" : "Выйти"}};
}

// ---- seams ------------------------------------------------------------------

void set_main_window_hooks(MainWindowHooks hooks) {
    std::lock_guard lock(hooks_mutex());
    window_hooks() = std::move(hooks);
}

void set_tray_title_hook(TrayTitleHook hook) {
    std::lock_guard lock(hooks_mutex());
    tray_hook() = std::move(hook);
}

void set_resolve_templates_source(std::function<std::optional<std::string>()> source) {
    std::lock_guard lock(hooks_mutex());
    templates_source() = std::move(source);
}

void set_cloud_name_restore(std::function<void()> restore) {
    std::lock_guard lock(hooks_mutex());
    name_restore() = std::move(restore);
}

// ---- settings -----------------------------------------------------------------

bool get_ui_flag(const std::string& key) {
    auto config = load_config();
    auto it = config.ui_flags.find(key);
    return it != config.ui_flags.end() && it->second;
}

Status set_ui_flag(const std::string& key, bool value) {
    if (key.empty()) return fail("ключ флага не может быть пустым");
    if (key.size() > kMaxUiFlagKeyBytes)
        return fail("ключ флага длиннее " + std::to_string(kMaxUiFlagKeyBytes) + " байт");
    bool full = false;
    auto kept = update_config([&](Config& c) {
        if (!c.ui_flags.contains(key) && c.ui_flags.size() >= kMaxUiFlags) {
            full = true;
            return;
        }
        c.ui_flags[key] = value;
    });
    if (full) return fail("флагов больше " + std::to_string(kMaxUiFlags) + ", новый не сохранён");
    return kept;
}

double get_ui_zoom() {
    return sanitize_zoom(load_config().ui_zoom);
}

double set_ui_zoom(double zoom) {
    double rounded = round_zoom(zoom);
    bool dock_mode = false;
    update_config([&](Config& c) {
        c.ui_zoom = rounded;
        dock_mode = c.dock_mode;
    });
    MainWindowHooks hooks;
    {
        std::lock_guard lock(hooks_mutex());
        hooks = window_hooks();
    }
    if (hooks.exists && hooks.exists()) {
        if (hooks.set_zoom) hooks.set_zoom(sanitize_zoom(rounded));
        if (!dock_mode && hooks.set_min_size) {
            std::optional<MonitorInfo> monitor;
            if (hooks.current_monitor) monitor = hooks.current_monitor();
            hooks.set_min_size(min_window_size(rounded, monitor));
        }
    }
    return rounded;
}

bool get_ai_enabled() {
    return load_config().ai_enabled;
}
Status set_ai_enabled(bool enabled) {
    return update_config([&](Config& c) { c.ai_enabled = enabled; });
}

bool get_onboarding_done() {
    return load_config().onboarding_done;
}
Status set_onboarding_done(bool done) {
    return update_config([&](Config& c) { c.onboarding_done = done; });
}

float get_delay() {
    return load_config().delay;
}
Status set_delay(float value) {
    return update_config([&](Config& c) { c.delay = value; });
}

std::string get_export_path() {
    return export_dir();
}

Status set_export_path(const std::string& path) {
    // A blank folder would resolve against the current folder and scatter
    // every feature's output there; it means "back to the default".
    if (is_ascii_blank(path)) return update_config([](Config& c) { c.export_path.reset(); });
    const std::filesystem::path folder(path);
    if (!folder.is_absolute()) return fail("Укажите полный путь к папке");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder)) {
        if (std::filesystem::exists(folder)) return fail("Это файл, а не папка: " + path);
        return fail("Не получилось создать папку " + path + ": " + ec.message());
    }
    return update_config([&](Config& c) { c.export_path = path; });
}

Status add_split_path(const std::string& path) {
    if (path.empty()) return fail("путь к папке пуст");
    if (path.size() > kMaxPathBytes)
        return fail("путь длиннее " + std::to_string(kMaxPathBytes) + " байт не сохранён");
    bool full = false;
    auto kept = update_config([&](Config& c) {
        auto has = [&](const std::vector<std::string>& list) {
            return std::find(list.begin(), list.end(), path) != list.end();
        };
        for (const auto* list : {&c.sfx_paths, &c.music_paths, &c.split_paths})
            if (!has(*list) && list->size() >= kMaxLibraryFolders) full = true;
        if (full) return;
        append_once(c.sfx_paths, path);
        append_once(c.music_paths, path);
        append_once(c.split_paths, path);
    });
    if (full)
        return fail("папок библиотеки больше " + std::to_string(kMaxLibraryFolders) +
                    ", новая не добавлена");
    return kept;
}

std::vector<std::string> get_split_paths() {
    return load_config().split_paths;
}

std::string get_resolve_templates_path_config() {
    auto config = load_config();
    if (config.resolve_templates_path) return *config.resolve_templates_path;
    std::function<std::optional<std::string>()> source;
    {
        std::lock_guard lock(hooks_mutex());
        source = templates_source();
    }
    if (!source) return {};
    return source().value_or("");
}

Status set_resolve_templates_path(const std::string& path) {
    return update_config([&](Config& c) {
        if (path.empty())
            c.resolve_templates_path.reset();
        else
            c.resolve_templates_path = path;
    });
}

void set_tray_lang(const std::string& lang) {
    static std::atomic<bool> restore_started{false};
    TrayTitleHook retitle;
    std::function<void()> restore;
    {
        std::lock_guard lock(hooks_mutex());
        retitle = tray_hook();
        restore = name_restore();
    }
    if (!restore_started.exchange(true) && restore)
        std::thread([restore = std::move(restore)] {
            install_thread_signal_stack();
            restore();
        }).detach();
    if (!retitle) return;
    for (const auto& item : tray_labels(lang)) retitle(item.id, item.label);
}

void logout() {
    update_config([](Config& c) {
        c.user_email.reset();
        c.nickname.reset();
        c.license_token.reset();
    });
    auto dir = app_data_dir();
    if (!dir) return;
    std::error_code ec;
    auto cache = *dir / "effects_cache.json";
    if (std::filesystem::remove(cache, ec) && !ec) {
        std::puts("Кэш эффектов удален в целях безопасности.");
        std::fflush(stdout);
    }
}

}  // namespace cv
