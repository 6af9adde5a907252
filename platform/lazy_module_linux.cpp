#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/fd_path.h"
#include "platform/lazy_module.h"

namespace cv::platform {

namespace {

// Beside the program first, then where the build puts every module.
std::vector<std::filesystem::path> candidates(std::string_view file) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) out.push_back(exe.parent_path() / file);
#ifdef CV_MODULE_BUILD_DIR
    out.push_back(std::filesystem::path(CV_MODULE_BUILD_DIR) / file);
#endif
    return out;
}

// Opens one module file and answers its entry's table.
std::expected<const void*, ModuleLoadError> open_one(const std::string& path,
                                                     const std::string& entry) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = ::dlerror();
        return std::unexpected(
            ModuleLoadError{ModuleLoadError::Kind::cannot_load, e ? e : "dlopen failed"});
    }
    using Entry = const void* (*)();
    auto fn = reinterpret_cast<Entry>(::dlsym(handle, entry.c_str()));
    if (const void* table = fn ? fn() : nullptr) return table;  // never closed
    return std::unexpected(ModuleLoadError{ModuleLoadError::Kind::no_entry, entry});
}

std::expected<const void*, ModuleLoadError> open_module(std::string_view file,
                                                        const std::string& entry) {
    ModuleLoadError error{ModuleLoadError::Kind::not_found, std::string(file)};
    for (const auto& path : candidates(file)) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) continue;
        auto r = open_one(path.string(), entry);
        if (r) return r;
        error = r.error();
    }
    return std::unexpected(error);
}

// A carried module's bytes as an anonymous in-memory file, opened through
// its descriptor's path (nothing is written to a disk).
std::expected<const void*, ModuleLoadError> open_carried(std::string_view file,
                                                         std::string_view bytes,
                                                         const std::string& entry) {
    auto failed = [&](int e) {
        return std::unexpected(ModuleLoadError{ModuleLoadError::Kind::cannot_load,
                                               std::string(file) + ": " + std::strerror(e)});
    };
    int fd = ::memfd_create(std::string(file).c_str(), MFD_CLOEXEC);
    if (fd < 0) return failed(errno);
    for (std::string_view left = bytes; !left.empty();) {
        ssize_t n = ::write(fd, left.data(), left.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = n < 0 ? errno : EIO;
            ::close(fd);
            return failed(e);
        }
        left.remove_prefix(static_cast<size_t>(n));
    }
    // The file stays open for the life of the process: the loader knows a
    // module by its name, and a closed descriptor's number (so its
    // path) would come back for the next carried module.
    return open_one(fd_path(fd), entry);
}

std::mutex& modules_mutex() {
    static std::mutex mu;
    return mu;
}

std::map<std::string, const void* (*)(), std::less<>>& builtin_modules() {
    static auto* builtin = new std::map<std::string, const void* (*)(), std::less<>>;
    return *builtin;
}

std::map<std::string, std::string_view, std::less<>>& carried_modules() {
    static auto* carried = new std::map<std::string, std::string_view, std::less<>>;
    return *carried;
}

}  // namespace

void register_carried_module(std::string_view file, std::string_view bytes) {
    std::lock_guard lock(modules_mutex());
    carried_modules()[std::string(file)] = bytes;
}

void register_builtin_module(std::string_view file, const void* (*entry)()) {
    std::lock_guard lock(modules_mutex());
    builtin_modules()[std::string(file)] = entry;
}

std::expected<const void*, ModuleLoadError> load_module(std::string_view file,
                                                        std::string_view entry) {
    static auto* loaded =
        new std::map<std::string, std::expected<const void*, ModuleLoadError>, std::less<>>;
    std::lock_guard lock(modules_mutex());
    auto it = loaded->find(file);
    if (it == loaded->end()) {
        auto builtin = builtin_modules().find(file);
        if (builtin != builtin_modules().end() && builtin->second) {
            if (const void* table = builtin->second())
                it = loaded->emplace(std::string(file), table).first;
        }
    }
    if (it == loaded->end()) {
        auto carried = carried_modules().find(file);
        if (carried != carried_modules().end())
            it = loaded
                     ->emplace(std::string(file),
                               open_carried(file, carried->second, std::string(entry)))
                     .first;
    }
    if (it == loaded->end())
        it = loaded->emplace(std::string(file), open_module(file, std::string(entry))).first;
    return it->second;
}

}  // namespace cv::platform
