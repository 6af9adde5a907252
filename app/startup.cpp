#include "app/startup.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/exit.h"
#include "app/subsystem_calls.h"
#include "commands/dispatcher.h"
#include "core/app_info.h"
#include "core/app_state.h"
#include "core/command_line.h"
#include "core/config.h"
#include "core/desktop.h"
#include "core/drive_memory.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/lib_store.h"
#include "core/log.h"
#include "core/private_folders.h"
#include "core/runtime.h"
#include "core/settings.h"
#include "platform/file_drag.h"
#include "service/identity.h"
#include "sfx/library.h"
#include "shell/hotkeys.h"
#include "shell/show.h"
#include "shell/tray_events.h"
#include "tools/packed_assets.h"
#include "update/handover.h"
#include "webview/app_loop.h"
#include "webview/asset_map.h"
#include "webview/events.h"
#include "webview/file_drag_out.h"
#include "webview/page_server.h"
#include "webview/single_instance.h"
#include "webview/tray.h"
#include "webview/window.h"

namespace cv::app {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kProgramSummary =
    "Corvanta Studio: звуки, музыка и эффекты для монтажа в DaVinci Resolve.";
constexpr CommandOption kProgramOptions[] = {
    {"--autostart", "", "запуск при входе в систему: окно не показывается"},
};
}  // namespace

bool has_autostart_option(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "--autostart") return true;
    return false;
}

std::optional<double> startup_zoom(double stored) {
    double z = sanitize_zoom(stored);
    if (std::fabs(z - 1.0) <= 0.001) return std::nullopt;
    return z;
}

std::string log_tail(const std::string& text, size_t count) {
    std::vector<std::string_view> lines;
    std::string_view rest(text);
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    size_t from = lines.size() > count ? lines.size() - count : 0;
    std::string out;
    for (size_t i = from; i < lines.size(); ++i) {
        if (i > from) out.push_back('\n');
        out.append(lines[i]);
    }
    return out;
}

std::optional<CrashLine> find_crash_line(const fs::path& log) {
    if (auto line = last_panic_line(log)) return CrashLine{*line, log};
    auto old = log;
    old += ".old";
    if (auto line = last_panic_line(old)) return CrashLine{*line, old};
    return std::nullopt;
}

void raise_open_file_limit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
    lim.rlim_cur = lim.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &lim);
}

namespace {

// "https://host:port" of an address, without its path.
std::string service_origin(const std::string& base) {
    auto scheme = base.find("://");
    if (scheme == std::string::npos) return {};
    auto path = base.find('/', scheme + 3);
    return path == std::string::npos ? base : base.substr(0, path);
}

// Crash report of an earlier run: each crash line is reported once.
void report_earlier_crash() {
    if (!load_config().telemetry_enabled) return;
    auto log = log_path();
    if (!log) return;
    auto crash = find_crash_line(*log);
    if (!crash || crash->line == load_config().last_panic_reported) return;
    auto text = read_file(crash->file);
    auto tail = log_tail(text ? *text : std::string());
    if (!send_crash_report(crash->line, tail)) return;
    update_config([&](Config& c) { c.last_panic_reported = crash->line; });
}

void keep_version_books(bool config_existed) {
    Config c = load_config();
    bool known = config_existed || c.usage_seen;
    std::string previous = c.last_run_version;
    if (!c.usage_seen || previous != kAppVersion) {
        update_config([](Config& cfg) {
            cfg.usage_seen = true;
            cfg.last_run_version = kAppVersion;
        });
    }
    queue_analytics_event("app_open", known ? "" : "first");
    if (!previous.empty() && previous != kAppVersion)
        queue_analytics_event("app_updated", previous + ">" + kAppVersion);
}

}  // namespace

void run_setup() {
    fs::path folder = app_data_dir().value_or(fs::path("."));
    std::error_code ec;
    bool config_existed = fs::exists(folder / "config.json", ec);
    make_data_folders_private();
    fs::create_directories(folder, ec);
    rotate_log(folder);
    set_log_path(folder / "app.log");
    install_panic_capture();
    app_logf("=== {} v{} запущен ===", kProductName, kAppVersion);

    if (auto zoom = startup_zoom(load_config().ui_zoom); zoom && webview::window_exists("main"))
        (void)webview::set_window_zoom("main", *zoom);

    (void)write_file_atomic(folder / ".running", std::to_string(::getpid()));
    // Which folders were drives when each library last read them, for
    // every library before its first read.
    open_drive_memory();
    sfx::watch_sound_drives();
    // A killed run's cookies stay on the disk no longer than until this start.
    remove_lent_link_cookies();

    // A library move a kill cut off is finished before anything reads the mirrors.
    spawn_blocking([] {
        if (auto r = resume_lib_store_move(); !r)
            app_log("Библиотека Corvanta: прерванный перенос не доделан: " + r.error());
    });
    start_bridge_install_thread();
    report_earlier_crash();
    keep_version_books(config_existed);
    set_app_start_time(std::chrono::steady_clock::now());
    start_ping_thread();
    register_global_hotkeys();
}

void on_second_instance() {
    std::fputs("Попытка повторного запуска! Разворачиваем окно.\n", stdout);
    std::fflush(stdout);
    if (webview::window_exists("main")) shell::show_at_mouse("main", std::nullopt);
}

namespace {

std::atomic<bool>& main_window_created() {
    static std::atomic<bool> created{false};
    return created;
}

void set_webview_environment() {
    // Kept as the product sets them for its web view; children inherit them.
    if (::setenv("WEBVIEW2_DEFAULT_BACKGROUND_COLOR", "00000000", 1) != 0 ||
        ::unsetenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS") != 0 ||
        ::unsetenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER") != 0 ||
        ::unsetenv("WEBVIEW2_USER_DATA_FOLDER") != 0)
        panic("failed to set the web view environment");
}

[[noreturn]] void build_failed(const std::string& reason) {
    std::fprintf(stderr, "Критическая ошибка запуска веб-оболочки: %s\n", reason.c_str());
    end_process(1);
}

// The settings commands run on the page server's command thread: their
// window and tray changes are posted to the main thread, never waited for.
void install_settings_hooks() {
    MainWindowHooks hooks;
    hooks.exists = [] { return main_window_created().load(); };
    hooks.set_zoom = [](double zoom) {
        webview::post_to_main([zoom] { (void)webview::set_window_zoom("main", zoom); });
    };
    hooks.current_monitor = []() -> std::optional<MonitorInfo> {
        auto m = webview::window_monitor("main");
        if (!m) return std::nullopt;
        return MonitorInfo{m->width_px, m->height_px, m->scale};
    };
    hooks.set_min_size = [](LogicalSize size) {
        webview::post_to_main([size] {
            webview::set_window_min_size("main", static_cast<int>(std::lround(size.width)),
                                         static_cast<int>(std::lround(size.height)));
        });
    };
    set_main_window_hooks(std::move(hooks));
    set_tray_title_hook([](std::string_view id, std::string_view label) {
        webview::post_to_main([id = std::string(id), label = std::string(label)] {
            webview::set_tray_item_label(id, label);
        });
    });
}

// The tray icon's picture: the logo the pages show.
std::string tray_icon_png() {
    auto lookup = tools::packed_assets();
    auto asset = lookup ? lookup("/assets/logo.png") : std::nullopt;
    if (!asset) return {};
    if (!asset->brotli) return std::string(asset->bytes);
    auto png = webview::brotli_decompress(asset->bytes);
    return png ? std::move(*png) : std::string();
}

void install_quit_steps() {
    shell::QuitSteps steps;
    steps.exit_cleanup = app_quit_ping;
    steps.remove_effect_templates = remove_effect_templates;
    // The window loop's orderly end: its exit event stops the page server
    // and main returns 0.
    steps.end_process = webview::quit_event_loop;
    shell::set_quit_steps(std::move(steps));
    // The update hand-over ends the same way, but leaves `.running` and the
    // templates alone: the new version starts right after.
    update::set_handover_hooks({app_quit_ping, webview::quit_event_loop, nullptr});
}

}  // namespace

int app_main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (auto status =
            end_on_command_line(args, "corvanta_studio", kProgramSummary, kProgramOptions))
        return *status;
    set_webview_environment();
    if (has_autostart_option(args)) {
        suppress_first_show_flag().store(true);
        autostart_launch_flag().store(true);
    }
    // Window ghosting is a Windows desktop feature; nothing to turn off here.
    webview::route_termination_signals_to_loop();

    raise_open_file_limit();

    // The guard comes first: a second start hands over and ends before it
    // writes anything. The lock is inside the app data folder, known by its
    // real path, so every start on that folder meets it.
    // Without a settings folder nothing the page sets could be kept (and no
    // lock would keep a second copy away): refuse to start, in words.
    auto known_data = app_data_dir();
    if (!known_data)
        build_failed(
            "не удалось определить папку настроек: задайте HOME (или APPDATA) полным путём");
    fs::path data = *known_data;
    (void)ensure_private_dir(data);
    std::error_code real_ec;
    const fs::path real_data = fs::canonical(data, real_ec);
    if (real_ec) build_failed("папка настроек " + data.string() + ": " + real_ec.message());
    if (real_data != data) (void)ensure_private_dir(real_data);
    auto role = webview::claim_single_instance(
        real_data, webview::instance_dir(real_data),
        webview::single_instance_name(kAppIdentifier, real_data.string()), args,
        [](webview::SecondStart) { webview::post_to_main(on_second_instance); });
    if (!role) build_failed(role.error());
    if (*role == webview::InstanceRole::handed_over) return 0;

    make_data_folders_private();
    std::error_code ec;
    fs::create_directories(data, ec);
    webview::install_event_sink();
    webview::PageServerConfig server;
    server.assets = tools::packed_assets();
    server.invoke = [](std::string command, Json call_args, std::string window,
                       webview::Responder respond) {
        cmd::dispatch_command(
            cmd::Call{std::move(command), std::move(window), std::move(call_args)},
            std::move(respond));
    };
    server.info_file = data / "webview.json";
    // Pictures and media of the web service are shown by the pages.
    server.content_security_policy = webview::page_csp(service_origin(service::service_base()));
    auto info = webview::start_page_server(std::move(server));
    if (!info) build_failed(info.error());

    // The page server is up before GTK loads and opens the display (tens of
    // milliseconds), so tools reach the program meanwhile and the windows'
    // first requests find it listening.
    auto mode = webview::detect_display_mode();
    std::string why;
    if (!webview::init_event_loop(mode, &why)) {
        webview::stop_page_server();
        build_failed(why);
    }

    webview::create_tray(kProductName, shell::handle_tray_event,
                         mode == webview::DisplayMode::gtk ? tray_icon_png() : std::string());
    webview::set_window_event_handler(shell::handle_window_event);
    install_quit_steps();
    if (auto w = webview::create_windows(webview::program_windows()); !w) build_failed(w.error());
    // Sounds dragged onto the editor's timeline: the window module's drag.
    if (mode == webview::DisplayMode::gtk)
        platform::set_file_drag_runner(webview::drag_file_out_of_window);
    main_window_created().store(webview::window_exists("main"));
    fill_core_seams();
    install_settings_hooks();
    run_setup();

    if (mode == webview::DisplayMode::headless) {
        // A one-time address to open in a browser: standard output only, never
        // the log, since it carries the secret.
        // One write with blank lines around it: the address stands alone
        // between the log lines, easy to pick out and copy.
        std::fprintf(stdout, "\nБез дисплея: откройте %s\n\n",
                     webview::page_url("index.html").c_str());
        std::fflush(stdout);
    }
    webview::run_event_loop([] {
        shell::stop_hotkeys();
        app_quit_ping();
        webview::remove_tray();
        webview::stop_page_server();
    });
    return 0;
}

}  // namespace cv::app
