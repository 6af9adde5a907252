#include "shell/hotkeys.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "core/ascii.h"
#include "core/config.h"
#include "core/events.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/hotkeys.h"
#include "shell/show.h"
#include "webview/app_loop.h"
#include "webview/window.h"

namespace cv::shell {

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kMainId = 1;
constexpr uint32_t kQuickId = 2;

std::optional<uint32_t> key_code(std::string_view part) {
    const std::string k = ascii_upper(part);
    if (k.size() == 1) {
        char c = k[0];
        if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c);
        if (c >= '0' && c <= '9') return static_cast<uint32_t>(c);
        if (c == ' ') return 32u;
        return std::nullopt;
    }
    if (k.size() >= 2 && k[0] == 'F') {
        const std::string_view n = std::string_view(k).substr(1);
        static const char* const kF[] = {"1", "2", "3", "4",  "5",  "6",
                                         "7", "8", "9", "10", "11", "12"};
        for (uint32_t i = 0; i < 12; ++i)
            if (n == kF[i]) return 112 + i;
        return std::nullopt;
    }
    static const std::pair<std::string_view, uint32_t> kNames[] = {
        {"SPACE", 32},  {"UP", 38},     {"DOWN", 40},   {"LEFT", 37},     {"RIGHT", 39},
        {"HOME", 36},   {"END", 35},    {"PAGEUP", 33}, {"PAGEDOWN", 34}, {"TAB", 9},
        {"ESC", 27},    {"ESCAPE", 27}, {"DEL", 46},    {"DELETE", 46},   {"INS", 45},
        {"INSERT", 45}, {"ENTER", 13},  {"RETURN", 13}, {"BACKSPACE", 8},
    };
    for (const auto& [name, code] : kNames)
        if (k == name) return code;
    return std::nullopt;
}

uint32_t modifier_flag(std::string_view word) {
    const std::string w = ascii_lower(word);
    if (w == "alt") return platform::kHotkeyAlt;
    if (w == "ctrl" || w == "control") return platform::kHotkeyControl;
    if (w == "shift") return platform::kHotkeyShift;
    if (w == "win" || w == "meta" || w == "super") return platform::kHotkeySuper;
    return 0;
}

void print_line(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// One listener thread and what start-up and the commands know of it.
struct Listener {
    platform::HotkeyStop stop;
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
};

struct State {
    std::mutex mu;  // guards `current` and `failures`
    std::shared_ptr<Listener> current;
    std::vector<HotkeyFailure> failures;
};
State& state() {
    static auto* s = new State;
    return *s;
}

// Registrations run one at a time (start-up, the two update commands).
std::mutex& register_mu() {
    static std::mutex mu;
    return mu;
}

void stop_listener(const std::shared_ptr<Listener>& l) {
    if (!l) return;
    l->stop.stop();
    std::unique_lock lock(l->mu);
    // 50 steps of 20 ms: a listener that leaves later ends on its own.
    l->cv.wait_for(lock, 1s, [&] { return l->ended; });
}

std::optional<std::string> is_unavailable() {
    if (!platform::global_hotkeys_available())
        return std::string(
            "глобальные сочетания клавиш работают только с дисплеем X11 (или XWayland)");
    return std::nullopt;
}

void toggle_main(uint32_t time) {
    if (!webview::window_exists("main")) return;
    if (webview::window_visible("main") && webview::window_is_active("main")) {
        webview::hide_window("main");
        return;
    }
    set_show_source(ShowSource::hotkey);
    show_at_mouse("main", std::nullopt, time);
}

void toggle_quick(uint32_t time) {
    const std::string_view q = "quick";
    if (!webview::window_exists(q)) return;
    if (webview::window_visible(q) && webview::window_is_active(q)) {
        webview::hide_window(q);
        return;
    }
    if (auto area = monitor_at_cursor(q); area && webview::windows_can_be_placed()) {
        std::pair<double, double> size{300, 226};
        double scale = webview::window_scale(q).value_or(1.0);
        if (auto outer = webview::window_outer_rect(q))
            size = {outer->width / scale, outer->height / scale};
        auto [x, y] = plan_quick_window(*area, size);
        webview::set_window_position(q, x, y);
    }
    bring_to_front(q, time);
    emit_event_to("quick", "quick-open", Json(nullptr));
}

}  // namespace

std::optional<ParsedShortcut> parse_shortcut(std::string_view text) {
    ParsedShortcut out;
    size_t start = 0;
    for (;;) {
        size_t plus = text.find('+', start);
        if (plus == std::string_view::npos) break;
        out.modifiers |= modifier_flag(text.substr(start, plus - start));
        start = plus + 1;
    }
    auto key = key_code(text.substr(start));
    if (!key) return std::nullopt;
    out.key = *key;
    return out;
}

Json failures_json(const std::vector<HotkeyFailure>& failures) {
    Json out = Json::array();
    for (const auto& f : failures) out.push_back(Json::array({f.id, f.shortcut}));
    return out;
}

std::vector<HotkeyFailure> register_hotkeys() {
    std::lock_guard serial(register_mu());
    auto& s = state();
    std::shared_ptr<Listener> old;
    {
        std::lock_guard lock(s.mu);
        old = std::move(s.current);
    }
    stop_listener(old);

    const Config config = load_config();
    const std::pair<uint32_t, std::string> pairs[] = {{kMainId, config.shortcut},
                                                      {kQuickId, config.quick_shortcut}};
    std::vector<HotkeyFailure> failures;
    std::vector<platform::HotkeySpec> specs;
    for (const auto& [id, text] : pairs) {
        if (text.empty()) continue;  // no shortcut chosen: nothing to register
        auto parsed = parse_shortcut(text);
        if (!parsed) {
            print_line(fmt::format("Hotkey {}: cannot parse '{}'", id, text));
            failures.push_back({id, text});
            continue;
        }
        specs.push_back({id, parsed->modifiers, parsed->key});
    }

    if (is_unavailable()) {
        // Nothing another program holds: the desktop has no global
        // shortcuts; the settings tell the user so instead of a notice.
    } else if (!specs.empty()) {
        auto listener = std::make_shared<Listener>();
        auto outcome = std::make_shared<std::promise<std::vector<platform::HotkeyOutcome>>>();
        auto answer = outcome->get_future();
        std::thread([listener, outcome, specs] {
            bool reported = false;
            auto st = platform::run_hotkey_listener(
                specs, listener->stop,
                [&](std::vector<platform::HotkeyOutcome> outcomes) {
                    reported = true;
                    outcome->set_value(std::move(outcomes));
                },
                [](uint32_t id, uint32_t time) {
                    webview::post_to_main([id, time] { on_hotkey_pressed(id, time); });
                });
            if (!reported) {
                std::vector<platform::HotkeyOutcome> all;
                for (const auto& spec : specs)
                    all.push_back({spec.id, false, st ? std::string() : st.error()});
                outcome->set_value(std::move(all));
            }
            print_line("Hotkey listener stopped");
            std::lock_guard lock(listener->mu);
            listener->ended = true;
            listener->cv.notify_all();
        }).detach();
        {
            std::lock_guard lock(s.mu);
            s.current = listener;
        }
        if (answer.wait_for(2s) == std::future_status::ready) {
            for (const auto& o : answer.get()) {
                const auto& text = o.id == kMainId ? config.shortcut : config.quick_shortcut;
                const auto& spec = *std::find_if(specs.begin(), specs.end(),
                                                 [&](const auto& sp) { return sp.id == o.id; });
                if (o.ok) {
                    print_line(fmt::format("Hotkey {} registered: '{}' (mods={} vk={})", o.id, text,
                                           spec.modifiers, spec.key));
                } else {
                    print_line(fmt::format("Hotkey {} registration FAILED for '{}': {}", o.id, text,
                                           o.error));
                    failures.push_back({o.id, text});
                }
            }
        }
        std::sort(failures.begin(), failures.end(),
                  [](const auto& a, const auto& b) { return a.id < b.id; });
    }

    for (const auto& f : failures)
        app_logf(
            "hotkey {}: «{}» не зарегистрировалось (занято другой программой или не разобралось)",
            f.id, f.shortcut);
    {
        std::lock_guard lock(s.mu);
        s.failures = failures;
    }
    if (!failures.empty()) emit_event("hotkey-failed", failures_json(failures));
    return failures;
}

std::vector<HotkeyFailure> hotkey_failures() {
    std::lock_guard lock(state().mu);
    return state().failures;
}

Json global_hotkeys_state() {
    auto why = is_unavailable();  // asked now: the display may have come or gone
    return Json{{"available", !why}, {"reason", why.value_or("")}};
}

namespace {

// Longer than any real combination ("Ctrl+Shift+Alt+Super+Backspace").
constexpr size_t kMaxShortcutBytes = 64;

Status update_one(std::string_view shortcut, bool main) {
    if (shortcut.empty()) return {};
    // A text that names no key is refused as such, before anything is
    // stored or the listener restarted (which takes seconds).
    if (shortcut.size() > kMaxShortcutBytes || !parse_shortcut(shortcut))
        return fail("«" + text_start(shortcut, 40) + "» — не сочетание клавиш");
    const Config config = load_config();
    const std::string& other = main ? config.quick_shortcut : config.shortcut;
    if (ascii_lower(other) == ascii_lower(shortcut))
        return fail(main ? "это сочетание уже открывает быстрое меню"
                         : "это сочетание уже открывает всё окно Studio");
    std::string previous;
    update_config([&](Config& c) {
        std::string& own = main ? c.shortcut : c.quick_shortcut;
        previous = own;
        own = std::string(shortcut);
    });
    const uint32_t own_id = main ? kMainId : kQuickId;
    auto failures = register_hotkeys();
    bool refused = std::any_of(failures.begin(), failures.end(),
                               [&](const HotkeyFailure& f) { return f.id == own_id; });
    if (!refused) return {};
    update_config([&](Config& c) { (main ? c.shortcut : c.quick_shortcut) = previous; });
    (void)register_hotkeys();
    return fail(std::string(shortcut) + " занято другой программой — выберите другое");
}

}  // namespace

Status update_shortcut(std::string_view shortcut) {
    return update_one(shortcut, true);
}
Status update_quick_shortcut(std::string_view shortcut) {
    return update_one(shortcut, false);
}

void on_hotkey_pressed(uint32_t id, uint32_t time) {
    if (id == kMainId) toggle_main(time);
    if (id == kQuickId) toggle_quick(time);
}

void stop_hotkeys() {
    std::shared_ptr<Listener> old;
    {
        std::lock_guard lock(state().mu);
        old = std::move(state().current);
    }
    stop_listener(old);
}

}  // namespace cv::shell
