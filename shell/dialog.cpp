#include "shell/dialog.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "core/files.h"

namespace cv::shell {

namespace {

std::mutex& script_mu() {
    static std::mutex mu;
    return mu;
}

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        std::string part =
            line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        if (!part.empty()) out.push_back(std::move(part));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return out;
}

}  // namespace

webview::DialogOptions dialog_options(const DialogArgs& a) {
    webview::DialogOptions o;
    o.save = a.op == "save";
    o.directory = a.directory;
    o.multiple = a.multiple;
    o.title = a.title;
    o.default_path = a.defaultPath;
    for (const auto& f : a.filters) o.filters.push_back({f.name, f.extensions});
    return o;
}

std::optional<std::vector<std::string>> scripted_dialog_answer() {
    const char* file = std::getenv("CV_DIALOG_ANSWERS");
    if (!file || !*file) return std::nullopt;
    std::lock_guard lock(script_mu());
    auto text = read_file(file);
    if (!text || text->empty()) return std::vector<std::string>{};
    auto nl = text->find('\n');
    std::string line = text->substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string rest = nl == std::string::npos ? std::string() : text->substr(nl + 1);
    (void)write_file_atomic(file, rest);
    if (line == "-") return std::vector<std::string>{};
    return split_tabs(line);
}

Json dialog_reply(const DialogArgs& args, const std::vector<std::string>& paths) {
    if (paths.empty()) return Json(nullptr);
    if (args.multiple && args.op != "save") return Json(paths);
    return Json(paths.front());
}

void run_dialog(const std::string& window, const DialogArgs& args, std::function<void(Json)> done) {
    if (auto scripted = scripted_dialog_answer()) {
        done(dialog_reply(args, *scripted));
        return;
    }
    webview::open_file_dialog(window, dialog_options(args),
                              [args, done = std::move(done)](std::vector<std::string> paths) {
                                  done(dialog_reply(args, paths));
                              });
}

}  // namespace cv::shell
