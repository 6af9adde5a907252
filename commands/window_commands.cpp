// The windows' commands: the page module's window calls ("__window") and
// file chooser ("__dialog"), showing the main window at the mouse, the quick
// window, the work area and pointer, the window picture, and the window and
// dock settings.
//
// The windows live on the main thread's event loop. Rows that touch a
// window are async: the call waits for the loop on the blocking pool, never
// on the command thread, which the loop may itself be waiting on. The
// settings rows only read and write the config and stay sync.
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>

#include "commands/args.h"
#include "commands/config_switch.h"
#include "commands/groups.h"
#include "core/config.h"
#include "shell/dialog.h"
#include "shell/picture.h"
#include "shell/show.h"
#include "webview/app_loop.h"
#include "webview/window.h"

namespace cv::cmd {

namespace {

constexpr Kind sync = Kind::sync;
constexpr Kind on_loop = Kind::async;

// How long a call waits for a loop that has stopped turning (the program is
// ending) before it gives up.
constexpr auto kLoopAnswer = std::chrono::seconds(30);

// Runs `job` on the window loop; it answers through the callback it gets,
// at once or later (a dialog, a snapshot). `wait` bounds the wait.
Reply on_main_loop_later(std::function<void(std::function<void(Reply)>)> job,
                         std::optional<std::chrono::seconds> wait = kLoopAnswer) {
    auto done = std::make_shared<std::promise<Reply>>();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto answer = done->get_future();
    webview::post_to_main([done, answered, job = std::move(job)] {
        job([done, answered](Reply r) {
            if (!answered->exchange(true)) done->set_value(std::move(r));
        });
    });
    try {
        if (wait) {
            if (answer.wait_for(*wait) != std::future_status::ready)
                return fail("window call: the window loop does not answer");
        }
        return answer.get();
    } catch (const std::future_error&) {  // the loop dropped the call at exit
        return fail("window call: the window loop has ended");
    }
}

Reply on_main_loop(std::function<Reply()> job) {
    return on_main_loop_later([job = std::move(job)](auto answer) { answer(job()); });
}

Json size_json(double w, double h) {
    return Json{{"width", w}, {"height", h}};
}

// {op, label, width, height, x, y}: what the page module's window calls carry.
struct WindowCallArgs {
    NameText op;
    std::optional<NameText> label;
    double width = 0, height = 0, x = 0, y = 0;
};
inline auto json_record(WindowCallArgs*) {
    using namespace json;
    using W = WindowCallArgs;
    return record<W>("WindowCallArgs", field("op", &W::op, required), field("label", &W::label),
                     field("width", &W::width), field("height", &W::height), field("x", &W::x),
                     field("y", &W::y));
}

// On the main thread. Sizes are logical pixels, positions physical.
Reply window_op(const WindowCallArgs& a, const std::string& label) {
    if (!webview::window_exists(label)) return fail("window " + label + " not found");
    const std::string& op = a.op;
    const double scale = webview::window_scale(label).value_or(1.0);
    if (op == "show") {
        webview::show_window(label);
        return Json(nullptr);
    }
    if (op == "focus") {
        // Focus never maps: the page's late focus after "show-anim" must not
        // bring back a window the hotkey or the tray has just hidden.
        if (webview::window_visible(label)) webview::show_window(label);
        return Json(nullptr);
    }
    if (op == "hide") {
        webview::hide_window(label);
        return Json(nullptr);
    }
    if (op == "is_visible") return Json(webview::window_visible(label));
    if (op == "is_minimized") return Json(webview::window_is_minimized(label));
    if (op == "is_maximized") return Json(webview::window_is_maximized(label));
    if (op == "minimize") {
        webview::minimize_window(label);
        return Json(nullptr);
    }
    if (op == "toggle_maximize") {
        webview::toggle_maximize_window(label);
        return Json(nullptr);
    }
    if (op == "start_dragging") {
        webview::begin_window_move(label);
        return Json(nullptr);
    }
    if (op == "inner_size") {
        auto r = webview::window_inner_rect(label);
        if (!r) r = webview::window_outer_rect(label);
        if (!r) return Json(nullptr);  // the page answers with its own size
        return size_json(r->width / scale, r->height / scale);
    }
    if (op == "outer_position") {
        auto r = webview::window_outer_rect(label);
        if (!r) return Json(nullptr);
        return Json{{"x", r->x}, {"y", r->y}};
    }
    if (op == "set_size") {
        webview::set_window_size(label, static_cast<int>(std::lround(a.width)),
                                 static_cast<int>(std::lround(a.height)));
        return Json(nullptr);
    }
    if (op == "set_min_size") {
        webview::set_window_min_size(label, static_cast<int>(std::lround(a.width)),
                                     static_cast<int>(std::lround(a.height)));
        return Json(nullptr);
    }
    if (op == "set_position") {
        webview::set_window_position(label, shell::to_pixel(a.x), shell::to_pixel(a.y));
        return Json(nullptr);
    }
    if (op == "monitor") {
        auto m = webview::monitor_near_window(label);
        if (!m) return Json(nullptr);
        const auto& g = m->work_area;
        return Json{{"size", size_json(g.width / m->scale, g.height / m->scale)},
                    {"position", Json{{"x", g.x}, {"y", g.y}}},
                    {"scaleFactor", m->scale}};
    }
    return fail("window call " + op + " is not available");
}

using CenterArgs = One<"center", std::optional<bool>>;
using TransparentArgs = One<"transparent", bool>;
using EdgeArgs = One<"edge", NameText>;

Json work_area(const std::string& label) {
    auto as_json = [](const webview::ScreenRect& r) {
        return Json::array({shell::to_pixel(r.x), shell::to_pixel(r.y), shell::to_pixel(r.width),
                            shell::to_pixel(r.height)});
    };
    if (auto m = webview::monitor_near_window(label)) return as_json(m->work_area);
    if (auto m = webview::window_monitor(label))
        return as_json(webview::ScreenRect{0, 0, m->width_px, m->height_px});
    return Json::array({0, 0, 1920, 1080});
}

Json cursor_in_window(const std::string& label) {
    auto pointer = webview::pointer_position();
    auto inner = webview::window_inner_rect(label);
    auto scale = webview::window_scale(label);
    if (!pointer || !inner || !scale || *scale <= 0) return Json(nullptr);
    return Json::array(
        {(pointer->first - inner->x) / *scale, (pointer->second - inner->y) / *scale});
}

void capture(const std::string& label, std::function<void(Reply)> answer) {
    auto outer = webview::window_outer_rect(label);
    if (!outer) {
        answer(fail("нет окна " + label));
        return;
    }
    if (outer->width <= 0 || outer->height <= 0 || webview::window_is_minimized(label)) {
        answer(fail("окно свёрнуто"));
        return;
    }
    webview::capture_window_picture(label, [answer](Result<webview::WindowPicture> pic) {
        if (!pic || pic->width <= 0 || pic->height <= 0) {
            answer(fail("не удалось снять окно"));
            return;
        }
        answer(Json(shell::base64(shell::bmp_file(pic->width, pic->height, pic->bgra))));
    });
}

void remember_window_size(const std::string& label) {
    if (label != "main") return;
    if (webview::window_is_maximized(label) || !webview::window_visible(label)) return;
    const double scale = webview::window_scale(label).value_or(1.0);
    auto inner = webview::window_inner_rect(label);
    if (!inner) return;
    const double w = std::round(inner->width / scale);
    const double h = std::round(inner->height / scale);
    if (w < 300 || h < 200) return;
    const Config c = load_config();
    if (std::fabs(c.win_w - w) < 1 && std::fabs(c.win_h - h) < 1) return;
    update_config([&](Config& cfg) {
        cfg.win_w = w;
        cfg.win_h = h;
    });
}

void quick_expand() {
    if (webview::window_exists("quick")) webview::hide_window("quick");
    if (webview::window_exists("main")) shell::show_at_mouse("main", std::nullopt);
}

}  // namespace

std::vector<Row> window_commands() {
    return {
        row<WindowCallArgs>("__window", on_loop,
                            [](const WindowCallArgs& a, const Call& c) {
                                return on_main_loop([a, label = a.label.value_or(c.window)] {
                                    return window_op(a, label);
                                });
                            }),
        // A person may take their time over a chooser: no time limit.
        row<shell::DialogArgs>("__dialog", on_loop,
                               [](const shell::DialogArgs& a, const Call& c) {
                                   return on_main_loop_later(
                                       [a, window = c.window](auto answer) {
                                           shell::run_dialog(window, a, [answer](Json v) {
                                               answer(std::move(v));
                                           });
                                       },
                                       std::nullopt);
                               }),
        // The page's own chooser (no native one here) checks typed paths;
        // a stat may hang on a dead mount, so never on the command thread.
        row<shell::PathCheckArgs>(
            "check_path", on_loop,
            [](const shell::PathCheckArgs& a) -> Reply { return shell::check_typed_path(a); }),
        row<CenterArgs>("show_at_mouse", on_loop,
                        [](const CenterArgs& a, const Call& c) {
                            return on_main_loop([a, window = c.window]() -> Reply {
                                if (webview::window_exists(window))
                                    shell::show_at_mouse(window, a.value);
                                return Json(nullptr);
                            });
                        }),
        row("quick_hide", on_loop,
            [] {
                return on_main_loop([]() -> Reply {
                    if (webview::window_exists("quick")) webview::hide_window("quick");
                    return Json(nullptr);
                });
            }),
        row("quick_expand", on_loop,
            [] {
                return on_main_loop([]() -> Reply {
                    quick_expand();
                    return Json(nullptr);
                });
            }),
        row("quick_is_front", on_loop,
            [] {
                return on_main_loop([]() -> Reply {
                    return Json(webview::window_exists("quick") &&
                                webview::window_is_active("quick"));
                });
            }),
        row("get_work_area", on_loop,
            [](const Call& c) {
                return on_main_loop([w = c.window]() -> Reply { return work_area(w); });
            }),
        row("cursor_in_window", on_loop,
            [](const Call& c) {
                return on_main_loop([w = c.window]() -> Reply { return cursor_in_window(w); });
            }),
        row("capture_window", on_loop,
            [](const Call& c) {
                return on_main_loop_later([w = c.window](auto answer) { capture(w, answer); });
            }),
        // The backdrop switch is a Windows 11 compositor attribute; GTK's
        // frameless window keeps its look either way.
        row<TransparentArgs>("set_window_transparent", sync, [](const TransparentArgs&) {}),
        row("remember_window_size", on_loop,
            [](const Call& c) {
                return on_main_loop([w = c.window]() -> Reply {
                    remember_window_size(w);
                    return Json(nullptr);
                });
            }),
        // get_dock_mode is answered by the dispatcher itself.
        config_switch_row("set_dock_mode", &Config::dock_mode),
        row("get_dock_edge", sync, [] { return load_config().dock_edge; }),
        row<EdgeArgs>("set_dock_edge", sync,
                      [](const EdgeArgs& a) {
                          update_config([&](Config& c) {
                              c.dock_edge = a.value == "bottom" ? "bottom" : "left";
                          });
                      }),
        row("get_dock_autohide", sync, [] { return load_config().dock_autohide; }),
        config_switch_row("set_dock_autohide", &Config::dock_autohide),
        row("get_dock_to_resolve", sync, [] { return load_config().dock_to_resolve; }),
        config_switch_row("set_dock_to_resolve", &Config::dock_to_resolve),
        row("get_center_on_screen", sync, [] { return load_config().center_on_screen; }),
        config_switch_row("set_center_on_screen", &Config::center_on_screen),
        row("reset_dock_calibration", sync,
            [] {
                update_config([](Config& c) {
                    c.dock_off_x = 0;
                    c.dock_off_y = 0;
                    c.dock_w = 0;
                    c.dock_h = 0;
                });
            }),
    };
}

}  // namespace cv::cmd
