#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/known_folders.h"
#include "platform/launcher.h"
#include "platform/trash.h"

namespace cv::platform {

namespace fs = std::filesystem;

namespace {

// The trash info's Path is percent-encoded as in a file address.
std::string url_encode_path(const std::string& path) {
    return file_uri(path).substr(std::string_view("file://").size());
}

fs::path home_trash() {
    if (auto data = xdg_data_home()) return *data / "Trash";
    return fs::path("/tmp") / ".local" / "share" / "Trash";
}

// The top folder of the file system that holds `path`.
fs::path mount_top(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    dev_t dev = st.st_dev;
    fs::path top = path.parent_path();
    while (top.has_relative_path()) {
        struct stat up {};
        if (::stat(top.parent_path().c_str(), &up) != 0 || up.st_dev != dev) break;
        top = top.parent_path();
    }
    return top;
}

// Moves `path` into `trash` (files/ + info/): 0 or the errno.
int trash_into(const fs::path& trash, const fs::path& path, const std::string& recorded_path) {
    std::error_code ec;
    fs::create_directories(trash / "files", ec);
    fs::create_directories(trash / "info", ec);
    if (ec) return ec.value();
    const std::string name = path.filename().string();
    char when[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string info_text =
        "[Trash Info]\nPath=" + url_encode_path(recorded_path) + "\nDeletionDate=" + when + "\n";
    for (int n = 1; n < 10000; ++n) {
        std::string candidate = n == 1 ? name : name + "." + std::to_string(n);
        fs::path info = trash / "info" / (candidate + ".trashinfo");
        // The info file is claimed first, so two deletions never share a name.
        int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        ssize_t w = ::write(fd, info_text.data(), info_text.size());
        ::close(fd);
        if (w != static_cast<ssize_t>(info_text.size())) {
            ::unlink(info.c_str());
            return EIO;
        }
        if (::rename(path.c_str(), (trash / "files" / candidate).c_str()) != 0) {
            int err = errno;
            ::unlink(info.c_str());
            return err;
        }
        return 0;
    }
    return EEXIST;
}

}  // namespace

Status recycle_delete(const fs::path& path) {
    const fs::path absolute = fs::absolute(path).lexically_normal();
    int err = trash_into(home_trash(), absolute, absolute.string());
    if (err == EXDEV) {
        // Another file system: its own trash folder at its top, paths relative to it.
        fs::path top = mount_top(absolute);
        if (!top.empty())
            err = trash_into(top / (".Trash-" + std::to_string(::getuid())), absolute,
                             absolute.lexically_relative(top).string());
    }
    if (err != 0) return fail("trash " + std::to_string(err));
    return {};
}

}  // namespace cv::platform
