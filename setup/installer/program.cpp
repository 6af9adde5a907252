#include "setup/installer/program.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/command_line.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/known_folders.h"
#include "platform/lazy_module.h"
#include "platform/process.h"
#include "setup/installer/carried_gtk.h"
#include "setup/installer/engine.h"
#include "shell/dialog.h"
#include "webview/app_loop.h"
#include "webview/asset_map.h"
#include "webview/events.h"
#include "webview/gtk_backend.h"
#include "webview/page_server.h"
#include "webview/window.h"

extern "C" const cv::webview::AssetEntry cv_setup_asset_table[];

namespace cv::setup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWindow = "main";

// One installation at a time: two engines on one folder would write the
// same temporary files.
std::atomic<bool>& install_running() {
    static std::atomic<bool> running{false};
    return running;
}

std::function<void(const std::string&, const std::vector<std::string>&)>& program_starter() {
    static std::function<void(const std::string&, const std::vector<std::string>&)> fn;
    return fn;
}

std::string args_error(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

// One required text argument, with the command bridge's texts.
Result<std::string> text_arg(const std::string& command, const Json& args, const char* key) {
    const Json* v = nullptr;
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end()) v = &*it;
    }
    if (!v)
        return fail(
            args_error(command, key, "command " + command + " missing required key " + key));
    auto s = json::decode<std::string>(*v);
    if (!s) return fail(args_error(command, key, s.error()));
    return *s;
}

void emit_progress(double fraction) {
    webview::send_event("setup-progress", std::isfinite(fraction) ? Json(fraction) : Json(nullptr),
                        kWindow);
}

// The window centred on the primary monitor's work area, before it first shows.
void centre_window() {
    if (!webview::windows_can_be_placed()) return;
    auto monitors = webview::screen_monitors();
    if (monitors.empty()) return;
    auto m = monitors.front();
    for (const auto& x : monitors)
        if (x.primary) m = x;
    auto outer = webview::window_outer_rect(kWindow);
    if (!outer) return;
    double x = m.work_area.x + (m.work_area.width - outer->width) / 2;
    double y = m.work_area.y + (m.work_area.height - outer->height) / 2;
    webview::set_window_position(kWindow, static_cast<int>(std::lround(x)),
                                 static_cast<int>(std::lround(y)));
}

void show_installer_window() {
    static bool placed = false;
    if (!placed) {
        placed = true;
        centre_window();
    }
    webview::show_window(kWindow);
}

Json window_request(const Json& args) {
    std::string op = args.is_object() && args.contains("op") && args["op"].is_string()
                         ? args["op"].get<std::string>()
                         : std::string();
    if (op == "minimize") {
        webview::post_to_main([] { webview::minimize_window(kWindow); });
    } else if (op == "close") {
        if (!installation_running()) webview::quit_event_loop();
    } else if (op == "start_dragging") {
        webview::post_to_main([] { webview::begin_window_move(kWindow); });
    } else if (op == "is_visible") {
        return Json(webview::window_shown(kWindow));
    }
    return Json(nullptr);
}

}  // namespace

Json info_reply() {
    auto installed = read_installed();
    auto payload = read_payload_info();
    Json reply = Json::object();
    reply["version"] = payload ? payload->version : std::string();
    std::string fallback = default_install_folder();
    if (!is_valid_utf8(fallback)) fallback.clear();
    reply["dir"] = installed.dir ? utf8_lossy(*installed.dir) : fallback;
    if (installed.dir)
        reply["installed"] = utf8_lossy(installed.version.value_or(""));
    else
        reply["installed"] = nullptr;
    return reply;
}

std::optional<std::string> pick_dir_start(const std::string& current) {
    fs::path p(current);
    while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();  // "a/b/" -> "a/b"
    if (!p.has_relative_path()) return std::nullopt;
    fs::path parent = p.parent_path();
    if (parent.empty()) return std::nullopt;
    return parent.string();
}

std::string pick_dir_answer(const std::string& chosen) {
    fs::path p(chosen);
    fs::path trimmed = p;
    while (trimmed.has_relative_path() && trimmed.filename().empty())
        trimmed = trimmed.parent_path();
    if (trimmed.filename() == "Corvanta Studio") return chosen;
    return (p / "Corvanta Studio").string();
}

Result<std::string> check_install_path(const std::string& typed) {
    const std::string text(trim_space(typed));
    if (text.empty()) return fail("empty");
    // Whole paths only, as the install itself takes them.
    auto resolved = resolve_install_folder(text);
    if (!resolved) return fail("relative");
    fs::path p = fs::path(*resolved).lexically_normal();
    std::string out = p.string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    // A folder that is there is the one to install under; a new one is the
    // install folder itself, and the nearest folder that is there must take it.
    std::error_code ec;
    for (fs::path at(out);; at = at.parent_path()) {
        auto st = fs::status(at, ec);
        if (!ec && fs::exists(st)) {
            if (!fs::is_directory(st)) return fail("not_folder");
            if (at == fs::path(out)) return pick_dir_answer(out);
            if (::access(at.c_str(), W_OK | X_OK) != 0) return fail("denied");
            return out;
        }
        if (!at.has_relative_path()) return fail("missing");
    }
}

const std::vector<std::string>& setup_command_names() {
    static const std::vector<std::string> names = {"info",   "ready",      "pick_dir", "install",
                                                   "launch", "check_path", "__window"};
    return names;
}

void dispatch_setup_command(const std::string& name, const Json& args, Responder respond) {
    if (name == "info") {
        // The page's background needs to know what draws it: the web view
        // names every renderer alike to the page. GDK lives on the main thread.
        webview::post_to_main([reply = info_reply(), respond]() mutable {
            const auto& renderer = webview::display_gl_renderer();
            reply["renderer"] = renderer ? Json(utf8_lossy(*renderer)) : Json(nullptr);
            respond(std::move(reply));
        });
        return;
    }
    if (name == "ready") {
        // The frame extension is a Windows compositor call: nothing to do here.
        webview::post_to_main(show_installer_window);
        return respond(Json(nullptr));
    }
    if (name == "pick_dir") {
        auto current = text_arg(name, args, "current");
        if (!current) return respond(fail(current.error()));
        auto answer = [respond](std::vector<std::string> paths) {
            if (paths.empty()) return respond(Json(nullptr));
            respond(Json(utf8_lossy(pick_dir_answer(paths.front()))));
        };
        if (auto scripted = shell::scripted_dialog_answer()) return answer(*scripted);
        // No display, no native chooser: the page asks for the folder itself
        // and sends what was typed to "check_path".
        if (webview::event_loop_mode() != webview::DisplayMode::gtk) {
            Json ask = shell::page_dialog_reply();
            ask["start"] = utf8_lossy(pick_dir_start(*current).value_or(""));
            return respond(ask);
        }
        webview::DialogOptions options;
        options.directory = true;
        options.title = kPickDirTitle;
        options.default_path = pick_dir_start(*current).value_or("");
        webview::post_to_main(
            [options, answer] { webview::open_file_dialog("", options, answer); });
        return;
    }
    if (name == "install") {
        auto dir = text_arg(name, args, "dir");
        if (!dir) return respond(fail(dir.error()));
        start_install_worker(*dir);
        return respond(Json(nullptr));
    }
    if (name == "check_path") {
        // The page's own folder dialog: the folder to install under.
        auto path = text_arg(name, args, "path");
        if (!path) return respond(fail(path.error()));
        auto checked = check_install_path(*path);
        if (!checked) return respond(fail(checked.error()));
        return respond(Json(utf8_lossy(*checked)));
    }
    if (name == "launch") {
        auto dir = text_arg(name, args, "dir");
        if (!dir) return respond(fail(dir.error()));
        auto child = start_program(*dir, false);
        if (webview::event_loop_mode() != webview::DisplayMode::gtk) {
            // Headless, the browser that shows this page is the way in: it
            // goes on to the program's page once the program listens.
            std::thread([child, respond] {
                auto url = wait_program_page(child);
                if (url) {
                    std::fprintf(stdout, "\nCorvanta Studio: откройте %s\n\n", url->c_str());
                    std::fflush(stdout);
                    respond(Json{{"url", *url}});
                } else {
                    respond(fail(url.error()));
                }
                webview::post_to_main([] { webview::quit_event_loop(); });
            }).detach();
            return;
        }
        std::fflush(nullptr);
        std::_Exit(0);
    }
    if (name == "__window") return respond(window_request(args));
    respond(fail("command " + name + " not found"));
}

void start_install_worker(const std::string& folder) {
    // A second `install` while one runs is dropped (the page never sends one).
    if (install_running().exchange(true)) return;
    std::thread([folder] {
        // A running copy is asked to quit first: the page says it waits.
        auto r = run_install(folder, Mode::install, emit_progress,
                             [] { webview::send_event("setup-waiting", Json(true), kWindow); });
        Json done = Json::object();
        done["ok"] = r.has_value();
        done["error"] = r ? Json(nullptr) : Json(utf8_lossy(r.error()));
        install_running().store(false);
        webview::send_event("setup-done", done, kWindow);
    }).detach();
}

bool installation_running() {
    return install_running().load();
}

void set_program_starter_for_tests(
    std::function<void(const std::string&, const std::vector<std::string>&)> fn) {
    program_starter() = std::move(fn);
}

std::optional<pid_t> start_program(const std::string& typed, bool autostart) {
    const std::string folder = resolve_install_folder(typed).value_or(typed);
    std::string program = (fs::path(folder) / kProgramFile).string();
    std::vector<std::string> args;
    if (autostart) args.push_back("--autostart");
    if (program_starter()) {
        program_starter()(program, args);
        return std::nullopt;
    }
    // The program must not inherit the page server's sockets: it would hold
    // the page's last connection open after the installer ends.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    platform::SpawnOptions o;
    o.argv = {program};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.cwd = fs::path(folder);
    o.below_normal_priority = false;
    o.pipe_stdout = o.pipe_stderr = false;
    o.die_with_parent = false;
    o.group_ends_with_program = false;
    auto child = platform::spawn_process(o);  // not waited for; a failure is ignored
    if (!child) return std::nullopt;
    return child->pid;
}

Result<std::string> wait_program_page(std::optional<pid_t> child,
                                      std::chrono::milliseconds patience) {
    auto data = app_data_dir();
    if (!data) return fail(kNoProgramPageText);
    const fs::path file = *data / "webview.json";
    const auto deadline = std::chrono::steady_clock::now() + patience;
    bool child_ended = !child;
    while (true) {
        // A file left by a program that no longer runs is not the address.
        if (auto text = read_file(file)) {
            if (auto j = json::parse(*text); j && j->is_object()) {
                auto number = [&](const char* key) -> int64_t {
                    auto it = j->find(key);
                    return it != j->end() && it->is_number_integer() ? it->get<int64_t>() : 0;
                };
                auto it = j->find("secret");
                const std::string secret =
                    it != j->end() && it->is_string() ? it->get<std::string>() : std::string();
                const int64_t port = number("port"), pid = number("pid");
                if (port > 0 && port < 65536 && pid > 0 && !secret.empty() &&
                    std::all_of(secret.begin(), secret.end(),
                                [](unsigned char c) { return std::isalnum(c) != 0; }) &&
                    pid < (int64_t{1} << 31) &&
                    (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
                    return "http://127.0.0.1:" + std::to_string(port) + "/index.html?s=" + secret;
            }
        }
        // The new program ended (it handed over to one already running, which
        // left its file above, or it failed): nothing more will come.
        if (child_ended) return fail(kNoProgramPageText);
        if (child && platform::try_wait_process(*child)) child_ended = true;
        if (std::chrono::steady_clock::now() >= deadline) return fail(kNoProgramPageText);
        if (!child_ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

UpdateOptions parse_update_options(const std::vector<std::string>& args) {
    UpdateOptions o;
    bool dir_seen = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--update") o.update = true;
        if (args[i] == "--quiet") o.quiet = true;
        if (args[i] == "--dir" && !dir_seen) {
            dir_seen = true;
            if (i + 1 < args.size()) o.dir = args[i + 1];
        }
    }
    return o;
}

std::string update_error_file() {
    return (platform::temp_dir() / "CorvantaStudioUpdate" / "error.txt").string();
}

int run_update(const std::string& folder, bool quiet) {
    auto r = run_install(folder, Mode::update, {});
    if (!r) {
        fs::path file = update_error_file();
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        fs::path tmp = file;
        tmp += ".tmp";
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const std::string& text = r.error();
            bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ok = ::close(fd) == 0 && ok;
            if (ok) fs::rename(tmp, file, ec);
            if (!ok || ec) fs::remove(tmp, ec);
        }
    }
    start_program(folder, quiet);
    return r ? 0 : 1;
}

int update_main(const std::vector<std::string>& args) {
    auto o = parse_update_options(args);
    std::optional<std::string> folder = o.dir;
    if (!folder) folder = read_installed().dir;
    if (!folder) return 2;
    return run_update(*folder, o.quiet);
}

namespace {
constexpr CommandOption kInstallerOptions[] = {
    {"--update", "", "обновить установленную программу без окна"},
    {"--dir", "<папка>", "папка программы для --update (иначе та, куда она установлена)"},
    {"--quiet", "", "с --update: ошибку записать в файл, а не показывать"},
};
}  // namespace

int installer_main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (auto status = end_on_command_line(args, "corvanta_setup",
                                          "Установка Corvanta Studio: без параметров открывает "
                                          "окно установки.",
                                          kInstallerOptions))
        return *status;
    if (parse_update_options(args).update) return update_main(args);

    auto failed = [](const std::string& why) {
        std::fprintf(stderr, "установщик не запустился: %s\n", why.c_str());
        return 1;
    };
    webview::route_termination_signals_to_loop();
    webview::install_event_sink();
    webview::PageServerConfig server;
    server.assets = webview::table_lookup(cv_setup_asset_table);
    server.invoke = [](std::string command, Json call_args, std::string, webview::Responder r) {
        dispatch_setup_command(command, call_args, std::move(r));
    };
    if (auto data = platform::roaming_app_data()) {
        std::error_code ec;
        fs::create_directories(*data / kSetupIdentifier, ec);
        server.info_file = *data / kSetupIdentifier / "webview.json";
    }
    server.content_security_policy = webview::page_csp("");
    auto info = webview::start_page_server(std::move(server));
    if (!info) return failed(info.error());

    // The web view's GTK side rides inside the installer: no module file
    // lies beside a downloaded installer.
    platform::register_carried_module("libcv_webview_gtk.so", carried_gtk_module());
    auto mode = webview::detect_display_mode();
    std::string why;
    if (!webview::init_event_loop(mode, &why)) {
        webview::stop_page_server();
        return failed(why);
    }
    // Closing the window ends the installer.
    // Closing the window ends the installer, except while it installs: the
    // page's close button is off then, and the system's close is refused
    // too, so no installation is cut off between its renames.
    webview::set_window_event_handler([](const webview::WindowEvent& e) {
        if (e.kind != webview::WindowEvent::Kind::close_requested) return true;
        if (installation_running()) return false;
        webview::quit_event_loop();
        return true;
    });
    webview::WindowDescription window;
    window.label = kWindow;
    window.page = "index.html";
    window.title = "Установка Corvanta Studio";
    window.width = 760;
    window.height = 460;
    window.decorated = false;
    window.resizable = false;
    window.transparent = false;
    window.in_taskbar = true;
    window.focus_on_create = true;
    if (auto w = webview::create_windows({window}); !w) {
        webview::stop_page_server();
        return failed(w.error());
    }
    // The show fallback: a page that never calls `ready` is shown after 3 s.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        webview::post_to_main([] {
            if (!webview::window_visible(kWindow)) show_installer_window();
        });
    }).detach();

    if (mode == webview::DisplayMode::headless) {
        std::fprintf(stdout, "\nБез дисплея: откройте %s\n\n",
                     webview::page_url("index.html").c_str());
        std::fflush(stdout);
    }
    webview::run_event_loop([] { webview::stop_page_server(); });
    return 0;
}

}  // namespace cv::setup
