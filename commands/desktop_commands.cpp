// Commands that reach the desktop: start at log-on, the file manager, links
// and the clipboard's file list. All synchronous; helpers are started, not
// waited for.
#include "commands/args.h"
#include "commands/groups.h"
#include "core/desktop.h"

namespace cv::cmd {

std::vector<Row> desktop_commands() {
    constexpr Kind sync = Kind::sync;
    return {
        row("get_autostart", sync, [] { return get_autostart(); }),
        row<EnabledArgs>("set_autostart", sync,
                         [](const EnabledArgs& a) { return set_autostart(a.value); }),
        row<PathArgs>("open_folder", Kind::async,
                      [](const PathArgs& a) { return open_folder(a.value); }),
        row<PathArgs>("reveal_in_explorer", Kind::async,
                      [](const PathArgs& a) { reveal_in_explorer(a.value); }),
        row("open_logs", Kind::async, [] { return open_logs(); }),
        row<UrlArgs>("open_url", Kind::async, [](const UrlArgs& a) { open_url(a.value); }),
        row("clipboard_files", Kind::async, [] { return clipboard_files(); }),
    };
}

}  // namespace cv::cmd
