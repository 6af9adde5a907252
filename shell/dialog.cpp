#include "shell/dialog.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "core/files.h"
#include "core/text.h"
#include "platform/known_folders.h"
#include "webview/app_loop.h"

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
    if (line == "?") return std::nullopt;
    return split_tabs(line);
}

Json page_dialog_reply() {
    auto home = platform::home_dir();
    return Json{{"ask", "page"}, {"home", home ? home->string() : std::string("/")}};
}

Result<std::string> check_typed_path(const PathCheckArgs& args) {
    std::string text(trim_space(args.path));
    if (text.empty()) return fail("empty");
    namespace fs = std::filesystem;
    fs::path home = platform::home_dir().value_or(fs::path("/"));
    fs::path p;
    if (text == "~")
        p = home;
    else if (text.starts_with("~/"))
        p = home / text.substr(2);
    else
        p = fs::path(text).is_absolute() ? fs::path(text) : home / text;
    p = p.lexically_normal();
    std::string out = p.string();
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    std::error_code ec;
    // stat follows links: a dead link is a missing path, a link to a folder
    // is that folder.
    auto st = fs::status(p, ec);
    if (ec || !fs::exists(st)) return fail("missing");
    if (args.directory) {
        if (!fs::is_directory(st)) return fail("not_folder");
        return out;
    }
    if (!fs::is_regular_file(st)) return fail("not_file");
    if (!args.extensions.empty()) {
        std::string ext = p.extension().string();
        if (!ext.empty()) ext.erase(0, 1);
        bool fits = false;
        for (const auto& e : args.extensions)
            if (to_lower(e) == to_lower(ext) || e == "*") fits = true;
        if (!fits) return fail("kind");
    }
    return out;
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
    if (webview::event_loop_mode() != webview::DisplayMode::gtk) {
        done(page_dialog_reply());
        return;
    }
    webview::open_file_dialog(window, dialog_options(args),
                              [args, done = std::move(done)](std::vector<std::string> paths) {
                                  done(dialog_reply(args, paths));
                              });
}

}  // namespace cv::shell
