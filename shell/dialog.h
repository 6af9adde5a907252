#pragma once
// The pages' file and folder chooser ("__dialog"): a GTK chooser over the
// calling window. Runs and browser tests without a person at the screen
// script the answers: CV_DIALOG_ANSWERS names a file whose first line each
// dialog takes off and answers with (paths separated by tabs; an empty line
// or "-" is a cancel; no file or no line left is a cancel too).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "webview/window.h"

namespace cv::shell {

struct DialogFilterArg {
    std::string name;
    std::vector<std::string> extensions;
};
inline auto json_record(DialogFilterArg*) {
    using namespace json;
    return record<DialogFilterArg>("DialogFilter", field("name", &DialogFilterArg::name),
                                   field("extensions", &DialogFilterArg::extensions));
}

// {op "open" | "save", directory, multiple, title, defaultPath, filters}.
struct DialogArgs {
    std::string op = "open";
    bool directory = false;
    bool multiple = false;
    std::string title;
    std::string defaultPath;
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

// Asks the user (or the script) and answers through `done`; window loop.
void run_dialog(const std::string& window, const DialogArgs& args, std::function<void(Json)> done);

}  // namespace cv::shell
