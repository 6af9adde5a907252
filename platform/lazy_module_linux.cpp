#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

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

std::expected<const void*, ModuleLoadError> open_module(std::string_view file,
                                                        const std::string& entry) {
    ModuleLoadError error{ModuleLoadError::Kind::not_found, std::string(file)};
    for (const auto& path : candidates(file)) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) continue;
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* e = ::dlerror();
            error = {ModuleLoadError::Kind::cannot_load, e ? e : "dlopen failed"};
            continue;
        }
        using Entry = const void* (*)();
        auto fn = reinterpret_cast<Entry>(::dlsym(handle, entry.c_str()));
        if (const void* table = fn ? fn() : nullptr) return table;  // never closed
        error = {ModuleLoadError::Kind::no_entry, entry};
    }
    return std::unexpected(error);
}

std::mutex& modules_mutex() {
    static std::mutex mu;
    return mu;
}

std::map<std::string, const void* (*)(), std::less<>>& builtin_modules() {
    static auto* builtin = new std::map<std::string, const void* (*)(), std::less<>>;
    return *builtin;
}

}  // namespace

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
    if (it == loaded->end())
        it = loaded->emplace(std::string(file), open_module(file, std::string(entry))).first;
    return it->second;
}

}  // namespace cv::platform
