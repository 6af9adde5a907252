#pragma once
// The pages' file and folder chooser ("__dialog"): a GTK chooser over the
// calling window. Runs and browser tests without a person at the screen
// script the answers: CV_DIALOG_ANSWERS names a file whose first line each
// dialog takes off and answers with (paths separated by tabs; an empty line
// or "-" is a cancel; no file or no line left is a cancel too; "?" stands
// for a machine without a native chooser).
//
// Without a display there is no native chooser: the reply tells the page to
// ask for the path in its own small dialog ({"ask": "page", "home"}), and
// "check_path" checks what the user typed there.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/bounded.h"
#include "core/json.h"
#include "core/result.h"
#include "webview/window.h"

namespace cv::shell {

struct DialogFilterArg {
    NameText name;
    NameList extensions;
};
inline auto json_record(DialogFilterArg*) {
    using namespace json;
    return record<DialogFilterArg>("DialogFilter", field("name", &DialogFilterArg::name),
                                   field("extensions", &DialogFilterArg::extensions));
}

// {op "open" | "save", directory, multiple, title, defaultPath, filters}.
struct DialogArgs {
    NameText op = "open";
    bool directory = false;
    bool multiple = false;
    NameText title;
    PathText defaultPath;
    std::vector<DialogFilterArg> filters;
};
inline auto json_record(DialogArgs*) {
    using namespace json;
    using D = DialogArgs;
    return record<D>("DialogArgs", field("op", &D::op, "open"), field("directory", &D::directory),
                     field("multiple", &D::multiple), field("title", &D::title),
                     field("defaultPath", &D::defaultPath), field("filters", &D::filters));
}

webview::DialogOptions dialog_options(const DialogArgs& args);

// The scripted answer when CV_DIALOG_ANSWERS is set (its first line taken
// off the file); none when it is not set.
std::optional<std::vector<std::string>> scripted_dialog_answer();

// What the page gets: null when cancelled, the path, or (multiple) the list.
Json dialog_reply(const DialogArgs& args, const std::vector<std::string>& paths);

// The answer that hands the choice to the page: no native chooser here.
Json page_dialog_reply();

// {path, directory, extensions}: a path typed into the page's own chooser.
struct PathCheckArgs {
    PathText path;
    bool directory = false;
    NameList extensions;
};
inline auto json_record(PathCheckArgs*) {
    using namespace json;
    using P = PathCheckArgs;
    return record<P>("PathCheckArgs", field("path", &P::path), field("directory", &P::directory),
                     field("extensions", &P::extensions));
}

// The absolute path when it names what the dialog asked for: an existing
// folder, or an existing regular file with one of the extensions (any when
// none is given; letter case of the extension does not matter). "~" at the
// start is the home folder, a relative path starts there. Errors: "empty",
// "missing", "not_folder", "not_file", "kind".
Result<std::string> check_typed_path(const PathCheckArgs& args);

// Asks the user (or the script) and answers through `done`; window loop.
void run_dialog(const std::string& window, const DialogArgs& args, std::function<void(Json)> done);

}  // namespace cv::shell
