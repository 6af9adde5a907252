#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/autostart.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace cv::platform {

namespace fs = std::filesystem;

namespace {

// Writes through "<file>.tmp" and a rename, so a crash never leaves half an entry.
Status write_whole_file(const fs::path& file, const std::string& bytes) {
    fs::path tmp = file;
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(os_error_text(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(os_error_text(e));
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(os_error_text(e));
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(os_error_text(e));
    }
    return {};
}

std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::optional<fs::path> autostart_entry_path(std::string_view identifier) {
    auto base = xdg_config_home();
    if (!base) return std::nullopt;
    return *base / "autostart" / (std::string(identifier) + ".desktop");
}

std::string desktop_exec_value(std::string_view program, std::string_view argument) {
    // Inside a quoted Exec argument the characters " ` $ \ take a backslash;
    // % is doubled so it is not read as a field code. The whole value is then
    // escaped once more as a desktop-entry string.
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        if (c == '%') quoted.push_back('%');
        quoted.push_back(c);
    }
    quoted += "\" ";
    quoted += argument;
    return desktop_entry_string(quoted);
}

std::string desktop_entry_string(std::string_view text) {
    std::string value;
    for (char c : text) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                value.push_back(c);
        }
    }
    return value;
}

bool autostart_entry_present(std::string_view identifier) {
    auto file = autostart_entry_path(identifier);
    if (!file) return false;
    std::ifstream in(*file);
    if (!in) return false;
    bool in_main_group = false, has_exec = false, hidden = false;
    std::string line;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (t.empty() || t.front() == '#') continue;
        if (t.front() == '[') {
            in_main_group = t == "[Desktop Entry]";
            continue;
        }
        if (!in_main_group) continue;
        auto eq = t.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(std::string_view(t).substr(0, eq));
        std::string value = trim(std::string_view(t).substr(eq + 1));
        if (key == "Exec" && !value.empty()) has_exec = true;
        // Both are how desktop settings switch an entry off without removing it.
        if ((key == "Hidden" && value == "true") ||
            (key == "X-GNOME-Autostart-enabled" && value == "false"))
            hidden = true;
    }
    return has_exec && !hidden;
}

Status write_autostart_entry(const AutostartApp& app, const fs::path& program) {
    auto file = autostart_entry_path(app.identifier);
    if (!file) return fail(os_error_text(ENOENT));
    std::error_code ec;
    fs::create_directories(file->parent_path(), ec);
    if (ec) return fail(os_error_text(ec.value()));
    std::ostringstream entry;
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=" << app.name << "\n"
          << "Exec=" << desktop_exec_value(program.string(), "--autostart") << "\n"
          << "Terminal=false\n"
          << "X-GNOME-Autostart-enabled=true\n";
    return write_whole_file(*file, entry.str());
}

Status remove_autostart_entry(std::string_view identifier) {
    auto file = autostart_entry_path(identifier);
    if (!file) return {};
    if (::unlink(file->c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
    return {};
}

}  // namespace cv::platform
