// Commands that reach the desktop: start at log-on, the file manager, links
// and the clipboard's file list. All synchronous; helpers are started, not
// waited for.
#include "commands/groups.h"
#include "core/desktop.h"

namespace cv::cmd {

namespace {

Row sync(std::string name, Handler run) {
    return Row{std::move(name), Kind::sync, std::move(run)};
}

Reply null_or_error(const Status& s) {
    if (!s) return fail(s.error());
    return Json(nullptr);
}

}  // namespace

std::vector<Row> desktop_commands() {
    return {
        sync("get_autostart", [](const Call&) -> Reply { return Json(get_autostart()); }),
        sync("set_autostart",
             [](const Call& c) -> Reply {
                 auto enabled = arg<bool>(c, "enabled");
                 if (!enabled) return fail(enabled.error());
                 return null_or_error(set_autostart(*enabled));
             }),
        sync("open_folder",
             [](const Call& c) -> Reply {
                 auto path = arg<std::string>(c, "path");
                 if (!path) return fail(path.error());
                 return null_or_error(open_folder(*path));
             }),
        sync("reveal_in_explorer",
             [](const Call& c) -> Reply {
                 auto path = arg<std::string>(c, "path");
                 if (!path) return fail(path.error());
                 reveal_in_explorer(*path);
                 return Json(nullptr);
             }),
        sync("open_logs", [](const Call&) -> Reply { return null_or_error(open_logs()); }),
        sync("open_url",
             [](const Call& c) -> Reply {
                 auto url = arg<std::string>(c, "url");
                 if (!url) return fail(url.error());
                 open_url(*url);
                 return Json(nullptr);
             }),
        sync("clipboard_files",
             [](const Call&) -> Reply { return json::to_json(clipboard_files()); }),
    };
}

}  // namespace cv::cmd
