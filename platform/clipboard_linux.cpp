#include <cstdlib>
#include <mutex>

#include "platform/clipboard.h"
#include "platform/x11_session.h"

namespace cv::platform {

namespace {

std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}
ClipboardFilesHook& hook_slot() {
    static ClipboardFilesHook hook;
    return hook;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]);
            int lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

std::vector<std::string> read_x11_clipboard() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return {};
    const X11Table* x11 = x11_table();
    if (!x11) return {};
    auto text = x11->clipboard_uri_list();
    return text ? paths_from_uri_list(*text) : std::vector<std::string>{};
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view text) {
    std::vector<std::string> paths;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        constexpr std::string_view scheme = "file://";
        if (line.substr(0, scheme.size()) != scheme) continue;
        std::string_view rest = line.substr(scheme.size());
        // Only the local host: "file:///p" or "file://localhost/p".
        if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
        if (rest.empty() || rest.front() != '/') continue;
        std::string path = percent_decode(rest);
        if (path.find('\0') != std::string::npos) continue;  // no file has such a name
        paths.push_back(std::move(path));
    }
    return paths;
}

void set_clipboard_files_hook(ClipboardFilesHook hook) {
    std::lock_guard lock(hook_mutex());
    hook_slot() = std::move(hook);
}

std::vector<std::string> clipboard_file_paths() {
    ClipboardFilesHook hook;
    {
        std::lock_guard lock(hook_mutex());
        hook = hook_slot();
    }
    if (hook) return hook();
    return read_x11_clipboard();
}

}  // namespace cv::platform
