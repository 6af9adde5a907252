// The global shortcuts' commands. Changing a shortcut restarts the listener
// and waits for its outcome (up to 3 s), so those rows are async.
#include "commands/args.h"
#include "commands/groups.h"
#include "core/config.h"
#include "shell/hotkeys.h"

namespace cv::cmd {

namespace {

struct ShortcutArgs {
    NameText shortcutStr;
};
inline auto json_record(ShortcutArgs*) {
    using namespace json;
    return record<ShortcutArgs>("ShortcutArgs",
                                field("shortcutStr", &ShortcutArgs::shortcutStr, required));
}

}  // namespace

std::vector<Row> hotkey_commands() {
    constexpr Kind sync = Kind::sync;
    return {
        row("get_current_shortcut", sync, [] { return load_config().shortcut; }),
        row("get_quick_shortcut", sync, [] { return load_config().quick_shortcut; }),
        row("hotkey_failures", sync, [] { return shell::failures_json(shell::hotkey_failures()); }),
        // {"available", "reason"}: whether this desktop has global shortcuts.
        row("hotkey_state", sync, [] { return shell::global_hotkeys_state(); }),
        row<ShortcutArgs>(
            "update_shortcut", Kind::async,
            [](const ShortcutArgs& a) { return shell::update_shortcut(a.shortcutStr); }),
        row<ShortcutArgs>(
            "update_quick_shortcut", Kind::async,
            [](const ShortcutArgs& a) { return shell::update_quick_shortcut(a.shortcutStr); }),
    };
}

}  // namespace cv::cmd
