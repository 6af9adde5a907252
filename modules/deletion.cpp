#include "modules/deletion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "core/folders.h"
#include "core/log.h"
#include "modules/download.h"
#include "modules/locations.h"
#include "modules/musicgen_client.h"
#include "modules/state.h"

namespace cv::modules {

uint64_t delete_module_files(const fs::path& data_root, std::string_view id,
                             const std::vector<ModuleFileEntry>& entries) {
    uint64_t freed = 0;
    std::error_code ec;
    if (!musicgen_dev_env()) {
        auto names = module_extract_folders(entries, id);
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        const fs::path root = musicgen_root(data_root);
        for (const auto& name : names) {
            if (!is_valid_file_name(name) || name == "dl" || name == "checkpoints") continue;
            const fs::path folder = root / name;
            uint64_t size = path_size(folder);
            fs::remove_all(folder, ec);
            if (!ec) freed += size;
        }
    }
    for (const auto& e : entries) {
        if (e.group != id || e.extract) continue;
        const fs::path path = musicgen_module_path(data_root, e.target);
        auto st = fs::status(path, ec);
        if (!ec && st.type() == fs::file_type::regular) {
            auto size = fs::file_size(path, ec);
            if (::unlink(path.c_str()) == 0 && size != static_cast<uintmax_t>(-1)) freed += size;
        }
        // Emptied model folders go, "checkpoints" itself stays.
        for (fs::path dir = path.parent_path(); !dir.empty() && dir.has_filename();
             dir = dir.parent_path()) {
            if (dir.filename() == "checkpoints") break;
            if (::rmdir(dir.c_str()) != 0) break;
        }
    }
    return freed;
}

Status delete_generation_tiers(std::string_view id) {
    auto root = studio_data_dir();
    if (!root) return fail("disk");
    auto list = read_modules_list(*root, module_base());
    auto first = tier_index(id);
    if (!first) return fail("id");
    std::vector<std::string> tiers;
    for (size_t i = *first; i < kTierOrder.size(); ++i) tiers.emplace_back(kTierOrder[i]);
    {
        auto s = lock_modules_state();
        // Only a download blocks. An unpacking tier is deleted all the same:
        // the worker sees the tier is no longer wanted before its next
        // archive member and undoes what it wrote.
        for (const auto& r : s->mods) {
            if (std::find(tiers.begin(), tiers.end(), r.id) != tiers.end() && r.status == "load")
                return fail("busy");
        }
    }
    stop_musicgen_service();
    uint64_t freed = 0;
    for (const auto& t : tiers) {
        delete_module_parts(*root, t, list.entries);
        freed += delete_module_files(*root, t, list.entries);
    }
    refresh_module_rows(*root, list.entries, tiers);
    emit_modules_progress(true);
    app_logf("modules: удалена модель {} ({} МБ)", id, freed / 1048576);
    return {};
}

namespace {

std::string url_encode_path(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

fs::path home_trash() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return fs::path(xdg) / "Trash";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".local" / "share" / "Trash";
}

// The top folder of the file system that holds `path`.
fs::path mount_top(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return {};
    dev_t dev = st.st_dev;
    fs::path top = path.parent_path();
    while (top.has_relative_path()) {
        struct stat up{};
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
    const std::string info_text = "[Trash Info]\nPath=" + url_encode_path(recorded_path) +
                                  "\nDeletionDate=" + when + "\n";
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

}  // namespace cv::modules
